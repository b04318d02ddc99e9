import type { Components } from 'react-markdown';
import type { MouseEvent } from 'react';
import { openUrl } from '../../shell';

// Web addresses go to the browser; anything else is not opened at all.
export function isWebAddress(href: string | undefined): href is string {
  if (!href) return false;
  try {
    const { protocol } = new URL(href);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

export function openInBrowser(event: MouseEvent, href: string | undefined): void {
  // The web view itself never follows a link out of an answer.
  event.preventDefault();
  if (isWebAddress(href)) openUrl(href).catch((error: unknown) => console.error('[AI] Could not open link:', error));
}

// Answer links open through the opener; answer images are never fetched,
// since their address could carry the user's résumé or job text to a third
// party: the alternative text shows, as a link when the address is a web one.
export const MARKDOWN_ELEMENTS: Components = {
  a: ({ href, children }) => (
    <a href={href} onClick={(event) => openInBrowser(event, href)} onAuxClick={(event) => event.preventDefault()}>
      {children}
    </a>
  ),
  img: ({ src, alt }) => {
    const href = typeof src === 'string' ? src : undefined;
    const label = alt || href || '';
    if (!isWebAddress(href)) return <span className="md-image-alt">{label}</span>;
    return (
      <a href={href} className="md-image-alt" onClick={(event) => openInBrowser(event, href)}
        onAuxClick={(event) => event.preventDefault()}>
        {label}
      </a>
    );
  },
};

import { createContext, useContext, type MouseEvent } from 'react';
import type { Components } from 'react-markdown';
import { openUrl } from '../../shell';

// A web address as written, with its scheme in the lower case the opener
// admits, or null for any other address.
export function webAddress(href: string | undefined): string | null {
  if (!href) return null;
  try {
    const { protocol } = new URL(href);
    if (protocol !== 'http:' && protocol !== 'https:') return null;
  } catch {
    return null;
  }
  const colon = href.indexOf(':');
  return href.slice(0, colon).toLowerCase() + href.slice(colon);
}

export function openInBrowser(event: MouseEvent, href: string | undefined): void {
  // The web view itself never follows a link out of an answer.
  event.preventDefault();
  const address = webAddress(href);
  if (address) openUrl(address).catch((error: unknown) => console.error('[AI] Could not open link:', error));
}

// Inside a link, an image is part of that link's text, not a link of its own.
const InsideLink = createContext(false);

function ImageText({ src, alt }: { src?: unknown; alt?: string }) {
  const insideLink = useContext(InsideLink);
  const href = typeof src === 'string' ? src : undefined;
  const label = alt || href || '';
  if (insideLink || !webAddress(href)) return <span className="md-image-alt">{label}</span>;
  return (
    <a href={href} className="md-image-alt" onClick={(event) => openInBrowser(event, href)}
      onAuxClick={(event) => event.preventDefault()}>
      {label}
    </a>
  );
}

// Answer links open through the opener; answer images are never fetched,
// since their address could carry the user's résumé or job text to a third
// party: the alternative text shows, as a link when the address is a web one.
export const MARKDOWN_ELEMENTS: Components = {
  a: ({ href, children }) => (
    <a href={href} onClick={(event) => openInBrowser(event, href)} onAuxClick={(event) => event.preventDefault()}>
      <InsideLink.Provider value={true}>{children}</InsideLink.Provider>
    </a>
  ),
  img: ({ src, alt }) => <ImageText src={src} alt={alt} />,
};

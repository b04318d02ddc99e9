import { memo } from 'react';
import { userRowText } from './rowText';

export interface UserRowProps {
  index: number;
  content: string;
  fontSize: number;
  // Images of a screenshot turn.
  screenshots?: readonly string[];
  canRetryPro: boolean;
  // While any answer streams the buttons are hidden but keep their space.
  isStreaming: boolean;
  onResend: (index: number) => void;
  onRetryPro: (index: number) => void;
  onViewScreenshot?: (images: readonly string[], position: number) => void;
}

const ROW_BUTTON = 'rounded px-1 text-[10px] text-violet-300/70 hover:text-violet-200';

export const UserRow = memo(function UserRow(props: UserRowProps) {
  const { index, content, fontSize, screenshots, canRetryPro, isStreaming, onResend, onRetryPro, onViewScreenshot } = props;
  const { text, italic } = userRowText(content);
  const hidden = isStreaming ? 'invisible' : '';
  return (
    <div data-msg-role="user" className="bubble-enter flex justify-end">
      <div
        className="max-w-[90%] select-none rounded-2xl rounded-br-md px-3 py-2 text-violet-300"
        style={{ fontSize: `${fontSize}px`, background: 'linear-gradient(135deg, rgba(139,92,246,0.18), rgba(139,92,246,0.08))' }}>
        <span className={`whitespace-pre-wrap ${italic ? 'italic' : ''}`}>{text}</span>
        <span className={`ml-1 inline-flex gap-0.5 align-middle ${hidden}`}>
          <button type="button" className={ROW_BUTTON} data-tip="Resend this question" onClick={() => onResend(index)}>
            resend
          </button>
          {canRetryPro && (
            <button type="button" className={ROW_BUTTON} data-tip="Re-send this screenshot to Pro (Claude Sonnet)"
              onClick={() => onRetryPro(index)}>
              retry with Pro
            </button>
          )}
        </span>
        {screenshots && (
          <div className="mt-1.5 flex flex-wrap justify-end gap-1">
            {screenshots.map((image, position) => (
              <button key={position} type="button" aria-label={`View screenshot ${position + 1} full size`}
                className="h-10 w-14 overflow-hidden rounded" onClick={() => onViewScreenshot?.(screenshots, position)}>
                <img src={`data:image/png;base64,${image}`} alt={`Screenshot ${position + 1}`} loading="lazy"
                  className="h-full w-full object-cover" />
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
});

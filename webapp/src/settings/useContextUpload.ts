import { useCallback, useRef, useState } from 'react';
import type { ContextFile } from '../conversation';
import { uploadContextFiles } from './contextFiles';

export interface ContextUpload {
  // The file being read, or null.
  reading: string | null;
  // What the last choice of files has to tell, shown in the panel until dismissed.
  notices: readonly string[];
  upload: (files: readonly File[], contextFiles: readonly ContextFile[]) => Promise<void>;
  dismissNotice: (index: number) => void;
}

// The upload state of the settings panel. It belongs to the panel, not to
// its open view, so a read goes on and keeps its mark (no second upload can
// start) while the panel is closed and opened again. Messages are shown in
// the page: a browser alert would be a window of its own, outside capture
// exclusion.
export function useContextUpload(onContextFilesChange: (files: ContextFile[]) => void): ContextUpload {
  const [reading, setReadingState] = useState<string | null>(null);
  const [notices, setNotices] = useState<readonly string[]>([]);
  const busy = useRef(false);
  const onChange = useRef(onContextFilesChange);
  onChange.current = onContextFilesChange;

  const upload = useCallback(async (files: readonly File[], contextFiles: readonly ContextFile[]) => {
    if (files.length === 0 || busy.current) return;
    busy.current = true;
    setNotices([]);
    try {
      await uploadContextFiles(files, contextFiles, {
        notify: (message) => setNotices((shown) => [...shown, message]),
        setReading: setReadingState,
        onContextFilesChange: (list) => onChange.current(list),
      });
    } finally {
      busy.current = false;
    }
  }, []);

  const dismissNotice = useCallback((index: number) => setNotices((shown) => shown.filter((_, i) => i !== index)), []);
  return { reading, notices, upload, dismissNotice };
}

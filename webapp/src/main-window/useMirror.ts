import { useCallback, useRef, useState, type MutableRefObject } from 'react';

// Rendered state with a reference that always holds the latest value, for
// listeners registered once. Both change together.
export function useMirror<T>(initial: T): [T, (next: T | ((previous: T) => T)) => void, MutableRefObject<T>] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: T | ((previous: T) => T)) => {
    ref.current = typeof next === 'function' ? (next as (previous: T) => T)(ref.current) : next;
    setValue(ref.current);
  }, []);
  return [value, set, ref];
}

// Runs `task` at most once at a time. Requests made while it runs collapse
// into one more run after it; requests in the same turn collapse into one.
export function coalescedRun(task: () => Promise<void>): () => void {
  let phase: 'idle' | 'scheduled' | 'running' = 'idle';
  let again = false;
  const run = async () => {
    phase = 'running';
    do {
      again = false;
      try {
        await task();
      } catch {
        // The task reports its own failures.
      }
    } while (again);
    phase = 'idle';
  };
  return () => {
    if (phase === 'idle') {
      phase = 'scheduled';
      queueMicrotask(() => void run());
    } else if (phase === 'running') {
      again = true;
    }
  };
}

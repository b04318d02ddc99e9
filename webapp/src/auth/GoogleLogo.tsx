// The four-colour "G", drawn as four arcs and the bar.
export function GoogleLogo() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" strokeWidth="3">
      <path d="M13.2 5.2A6 6 0 0 0 3.1 4.4" stroke="#EA4335" />
      <path d="M3.1 4.4a6 6 0 0 0 0 7.2" stroke="#FBBC05" />
      <path d="M3.1 11.6a6 6 0 0 0 9.4 0.6" stroke="#34A853" />
      <path d="M12.5 12.2A6 6 0 0 0 14 8H8" stroke="#4285F4" />
    </svg>
  );
}

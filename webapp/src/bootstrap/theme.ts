export type Theme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'app-theme';

// Only the exact text "light" selects the light theme; anything else is dark.
export function getTheme(): Theme {
  try {
    return localStorage.getItem(THEME_STORAGE_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute('data-theme', theme);
}

export function setTheme(theme: Theme): void {
  try {
    localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Storage may be unavailable; the theme still applies to this page.
  }
  applyTheme(theme);
}

import { createRoot } from 'react-dom/client';
import './index.css';
import { applyTheme, getTheme } from './bootstrap/theme';
import { bootstrapWindow, StartupPlaceholder } from './bootstrap/bootstrapWindow';
import { trackPageVisibility } from './bootstrap/pageVisibility';

// Before the first render, so no frame shows the wrong colours.
applyTheme(getTheme());
trackPageVisibility();

window.addEventListener('contextmenu', (event) => event.preventDefault());

const root = createRoot(document.getElementById('root')!);
root.render(<StartupPlaceholder />);
void bootstrapWindow(root);

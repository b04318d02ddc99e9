import { Component, type ReactNode } from 'react';
import { StartupErrorScreen } from './StartupErrorScreen';

interface Props { children?: ReactNode }
interface State { failed: boolean }

// Once a view fails to render, the fallback stays until the page reloads.
export class StartupErrorBoundary extends Component<Props, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown): void {
    console.error('[startup] Render failed:', error);
  }

  render() {
    return this.state.failed ? <StartupErrorScreen /> : this.props.children;
  }
}

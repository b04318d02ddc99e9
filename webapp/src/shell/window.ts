import { invoke } from './core';
import { getTransport } from './transport';

export interface PhysicalSize { width: number; height: number }
export interface PhysicalPosition { x: number; y: number }
export interface Monitor { name: string; position: PhysicalPosition; size: PhysicalSize; scaleFactor: number }

// A window of the app, by label. Sizes given to setSize/setMinSize are
// logical pixels; positions and the sizes read back are physical pixels.
export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }

  show(): Promise<void> { return this.call('show'); }
  hide(): Promise<void> { return this.call('hide'); }
  setFocus(): Promise<void> { return this.call('set_focus'); }
  isVisible(): Promise<boolean> { return this.call('is_visible'); }
  isFocused(): Promise<boolean> { return this.call('is_focused'); }
  startDragging(): Promise<void> { return this.call('start_dragging'); }
  setSize(width: number, height: number): Promise<void> { return this.call('set_size', { width, height }); }
  setMinSize(size: { width: number; height: number } | null): Promise<void> {
    return this.call('set_min_size', size ?? { width: null, height: null });
  }
  setMaxSize(size: { width: number; height: number } | null): Promise<void> {
    return this.call('set_max_size', size ?? { width: null, height: null });
  }
  setPosition(x: number, y: number): Promise<void> { return this.call('set_position', { x, y }); }
  innerSize(): Promise<PhysicalSize> { return this.call('inner_size'); }
  outerSize(): Promise<PhysicalSize> { return this.call('outer_size'); }
  outerPosition(): Promise<PhysicalPosition> { return this.call('outer_position'); }
  scaleFactor(): Promise<number> { return this.call('scale_factor'); }
  currentMonitor(): Promise<Monitor | null> { return this.call('current_monitor'); }
}

// The window this page runs in; its label is known synchronously at load.
export function getCurrentWindow(): AppWindow {
  return new AppWindow(getTransport().label);
}

export function currentWindowLabel(): string {
  return getTransport().label;
}

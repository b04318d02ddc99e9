import type { CaptureMode } from '../../state/captureModes';

export const MODE_OPTIONS: readonly { id: CaptureMode; icon: string; label: string; desc: string; short: string }[] = [
  { id: 'interview', icon: '🎧', label: 'Interview', desc: 'System audio · always-on', short: 'Interview' },
  { id: 'hands-free', icon: '🤖', label: 'Hands-Free', desc: 'System audio · auto-sends speech', short: 'Hands-Free' },
  { id: 'velk-interview', icon: '🎯', label: 'Velk Interview', desc: 'Dual audio · system + mic · 🎧', short: 'Velk' },
];

export const modeOption = (mode: CaptureMode) => MODE_OPTIONS.find((option) => option.id === mode) ?? MODE_OPTIONS[0];

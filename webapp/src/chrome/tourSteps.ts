import type { TourPlacement } from './tourPlacement';

export interface TourStep { title: string; description: string; emoji: string; anchorId: string | null; placement: TourPlacement }

export const TOUR_STEPS: TourStep[] = [
  {
    title: 'Welcome to Velkaro! 🎉', emoji: '👋', anchorId: null, placement: 'center',
    description: "Let's take a quick tour of everything you need to ace your next interview. This takes about a minute.",
  },
  {
    title: 'Recording Modes', emoji: '🎙️', anchorId: 'tour-mode-selector', placement: 'below',
    description: [
      '🎧 Interview captures system audio from Zoom, Meet, or Teams calls.',
      '🤖 Hands-Free auto-sends the spoken question when it detects silence; press Alt+Space to also send screenshots and anything typed.',
      '🎯 Velk Interview captures both the interviewer and your mic for context-aware answers.',
      '',
      'Tip: Use headphones in all modes for the best audio separation.',
      'You can switch modes between sessions from this dropdown - it is locked while recording.',
    ].join('\n'),
  },
  {
    title: 'Settings: Your Context', emoji: '⚙️', anchorId: 'tour-settings-gear', placement: 'below-left',
    description: [
      "This is where you set up your context. Pick from 15 role templates, customize the AI's system prompt, paste the job description, upload your resume (PDF or Word, up to 7 pages), and add company or tech-specific vocabulary for better transcription.",
      '',
      'The more context you give, the better the AI answers get!',
    ].join('\n'),
  },
  {
    title: '🎯 Velk Interview Mode', emoji: '🎯', anchorId: 'tour-mode-selector', placement: 'below',
    description: [
      "It captures both audio streams at the same time: system audio picks up the interviewer's questions, and your microphone picks up your spoken answers.",
      '',
      'The AI reads what you actually said and builds on your strengths while filling in any gaps, like having a coach in your ear.',
      '',
      'Use headphones for the best audio separation. Press Alt+Space to send your answer along with the question to AI.',
    ].join('\n'),
  },
  {
    title: 'Peek & Ghost Mode', emoji: '👁️', anchorId: 'tour-ghost-toggle', placement: 'below',
    description: [
      'Shrinks the app to a tiny floating pill you can drag anywhere. Click it to restore the full view.',
      '',
      'Perfect for staying stealthy during screen-shared interviews.',
    ].join('\n'),
  },
  {
    title: 'Invisibility Shield', emoji: '🛡️', anchorId: 'tour-stealth-cursor', placement: 'below-left',
    description: [
      'This slider toggles screen-share invisibility.',
      '',
      '🟢 ON means the app is completely hidden from Zoom, Teams, and Meet screen shares.',
      '🔴 OFF makes the app visible on screen share again.',
      '',
      'The stealth cursor is always on, whichever way this is set: your mouse pointer keeps the same shape everywhere in the app, so it never changes over a window your viewers cannot see.',
      '',
      'A confirmation popup prevents accidental toggling. Combine with low opacity for maximum stealth.',
    ].join('\n'),
  },
  {
    title: 'Selective Snip', emoji: '✂️', anchorId: null, placement: 'center',
    description: [
      'Press Alt+S to grab any part of your screen - a diagram, a code block, an error message - and send it straight to the AI.',
      '',
      'The app fades out of the way, a purple border appears and a "Snip mode" badge shows at the top. Drag to select, and release to send. To cancel: click once anywhere, right-click, or press Esc.',
      '',
      'One thing to expect: your mouse pointer stays exactly the same the whole time. It will NOT turn into a crosshair. That is deliberate - your screen-share viewers can still see your real cursor even though they cannot see this app, so a crosshair appearing over empty desktop would give you away. Watch for the purple border and the thin crosshair lines drawn on screen instead.',
    ].join('\n'),
  },
  {
    title: 'Keyboard Shortcuts', emoji: '⌨️', anchorId: null, placement: 'center',
    description: [
      'Alt+Space toggles recording or sends to AI.',
      'Alt+S snips a screen region for code analysis.',
      'Alt+D skips the current transcript.',
      'Press ? to show shortcuts anytime.',
      '',
      'You can work completely hands-free during interviews!',
    ].join('\n'),
  },
  {
    title: "You're All Set! 🚀", emoji: '💡', anchorId: null, placement: 'center',
    description: [
      'Quick setup checklist:',
      '1. Pick a role template in Settings ⚙️',
      '2. Upload your resume (PDF or Word)',
      '3. Paste the job description',
      '4. Start recording and ask away!',
      '',
      'Make sure microphone access is on in Windows Settings > Privacy > Microphone. System audio is captured from your default output device. The AI adapts to your context, so the more you provide, the better it gets. Good luck! 🍀',
    ].join('\n'),
  },
];

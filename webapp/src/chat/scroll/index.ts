export { usePinnedScroll, FOLLOW_AGAIN_PX } from './usePinnedScroll';
export type { PinnedScrollOptions } from './usePinnedScroll';

// Build-time deployment settings (see vite.config.ts).
declare const __VELKARO_API_HOST__: string;
declare const __VELKARO_WEB_HOST__: string;
declare const __VELKARO_AUTH_URL__: string;
declare const __VELKARO_AUTH_KEY__: string;

export const API_HOST: string = __VELKARO_API_HOST__;
export const WEB_HOST: string = __VELKARO_WEB_HOST__;
export const AUTH_URL: string = __VELKARO_AUTH_URL__;
export const AUTH_PUBLISHABLE_KEY: string = __VELKARO_AUTH_KEY__;

// The web host's domain as users know it, for texts.
export const WEB_DOMAIN: string = WEB_HOST.replace(/:\d+$/, '');

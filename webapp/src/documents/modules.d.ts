/// <reference types="vite/client" />

// Library entry points that ship without declarations; only tests load them.
declare module 'pdfjs-dist/legacy/build/pdf.worker.mjs';
declare module 'mammoth/mammoth.browser.js' {
  const mammoth: typeof import('mammoth');
  export default mammoth;
}

import js from '@eslint/js';
import tseslint from 'typescript-eslint';

// Only src/shell/ may touch the native bridge.
const bridgeRule = {
  'no-restricted-properties': ['error',
    { object: 'window', property: '__VELKARO__', message: 'Use the wrappers in src/shell/.' },
    { object: 'window', property: '__VELKARO_IPC__', message: 'Use the wrappers in src/shell/.' },
  ],
  'no-restricted-globals': ['error',
    { name: '__VELKARO__', message: 'Use the wrappers in src/shell/.' },
  ],
};

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  { files: ['src/**/*.{ts,tsx}'], rules: bridgeRule },
  { files: ['src/shell/**/*.{ts,tsx}'], rules: { 'no-restricted-properties': 'off', 'no-restricted-globals': 'off' } },
);

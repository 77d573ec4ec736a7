import reactHooks from 'eslint-plugin-react-hooks';

// Only the two hooks rules: the effects' dependency lists and the hooks'
// call order are what a reviewer misses. The plugin's other (compiler)
// rules stay off.
export default [
  {
    files: ['src/**/*.{js,jsx}', 'tests/**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
];

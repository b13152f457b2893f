import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

// English texts in the tests; a first start of the page would be Romanian.
window.localStorage.setItem('app_lang', 'en');

afterEach(() => cleanup());

// Imported before the page's modules, so that they find the shell at load.
import { installFakeShell } from './fakeShell';

export const fake = installFakeShell();

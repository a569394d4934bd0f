// A test that starts a dialog program the set-up does not install.
import { spawnSync } from 'node:child_process';
spawnSync('zenity', ['--info']);

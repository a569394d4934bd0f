// The convergence run of the sync tests at full length: three computers with skewed clocks (a day behind, right
// and set back an hour half-way, 400 days ahead) making thousands of random changes and pushing and pulling in a
// random order through the real quibra-server, then checked to hold the same rows with no edit lost. Several
// seeds, each new (printed, so that a failing run can be replayed in the test with QUIBRA_CONVERGE_SEED); reports
// the wall time of each run and the steps per second.
//   QUIBRA_CONVERGE_STEPS  steps per run (default 4000)
//   QUIBRA_CONVERGE_RUNS   runs (default 3)
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

const build = process.env.QUIBRA_BUILD ?? new URL('../../build', import.meta.url).pathname;
const steps = Number(process.env.QUIBRA_CONVERGE_STEPS ?? 4000);
const runs = Number(process.env.QUIBRA_CONVERGE_RUNS ?? 3);

let failed = false;
for (let run = 0; run < runs; run++) {
  const seed = String(Date.now() % 1_000_000_007 + run);
  const started = performance.now();
  const result = spawnSync(join(build, 'quibra_tests'), ['--gtest_filter=Seeds/SyncConvergence.*/0'], {
    env: { ...process.env, TZ: 'Asia/Shanghai', QUIBRA_CONVERGE_SEED: seed, QUIBRA_CONVERGE_STEPS: String(steps) },
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  const seconds = (performance.now() - started) / 1000;
  const ok = result.status === 0;
  failed ||= !ok;
  console.log(`${'convergence, 3 computers'.padEnd(40)} seed ${seed.padEnd(12)} ${steps} steps  ${seconds.toFixed(1)} s  ` +
    `${(steps / seconds).toFixed(0)} steps/s  ${ok ? 'converged' : 'FAILED'}`);
  if (!ok) console.log(result.stdout.split('\n').filter((l) => /Failure|error|replay|Expected|Which is|Value of/.test(l)).slice(0, 40).join('\n'));
}
if (failed) process.exit(1);

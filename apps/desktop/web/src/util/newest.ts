// Loads that may answer out of order: a list asked for twice (two change events in a row) can come back newest
// first, and the older answer must not put back the state it saw.

/**
 * Wraps `load` so that an answer is given only when no call started after it has answered already; a call whose
 * answer comes after a newer one resolves to null. Failures pass through unchanged.
 */
export function newestAnswers<T>(load: () => Promise<T>): () => Promise<T | null> {
  let started = 0;
  let answered = 0; // the number of the newest call that has answered
  return async () => {
    const mine = ++started;
    const value = await load();
    if (mine < answered) return null;
    answered = mine;
    return value;
  };
}

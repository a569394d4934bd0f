// What a set of Debian packages brings with it on a fresh machine, worked out from the installed packages' data.

/**
 * `names` and every package they bring, however deeply, as a fresh machine's set-up would: of the alternatives of
 * a dependency ("A | B") the one these names hold, else the first (what apt picks), never whichever happens to be
 * installed here; of the providers of a virtual package those these names hold, else its only provider.
 *
 * `depends`: each installed package's dependencies, as groups of alternatives (`[['a'], ['b', 'c']]` for
 * "a, b | c"); `providers`: the installed packages that provide each virtual name.
 */
export function withDependencies({ depends, providers }, names) {
  const named = new Set(names);
  const real = (name) => {
    if (depends.has(name)) return [name];
    const offered = providers.get(name) ?? [];
    const chosen = offered.filter((p) => named.has(p));
    return chosen.length || offered.length !== 1 ? chosen : offered;
  };
  const choose = (group) => group.find((alt) => real(alt).some((p) => named.has(p))) ?? group[0];
  const all = new Set();
  const queue = [...names];
  while (queue.length) {
    for (const pkg of real(queue.pop())) {
      if (all.has(pkg)) continue;
      all.add(pkg);
      queue.push(...depends.get(pkg).map(choose));
    }
  }
  return all;
}

// Finds the icon names that page markup and scripts use, so that the build can refuse a name the icon
// table lacks. A name is used where markup says data-ic="<name>" (in a page or in a script's markup text)
// and where a script calls iconSvg('<name>' …) with a literal name.

const USES = [/\bdata-ic="([^"$]*)"/g, /\biconSvg\(\s*['"]([^'"]*)['"]/g];

/** Every icon name a file's text uses, in order of appearance. */
export function iconNamesUsed(text: string): string[] {
  const found: { at: number; name: string }[] = [];
  for (const pattern of USES) {
    for (const match of text.matchAll(pattern)) found.push({ at: match.index, name: match[1]! });
  }
  return found.sort((a, b) => a.at - b.at).map((use) => use.name);
}

/** One line per use of a name outside `knownNames`, as "<file>: <name>". */
export function unknownIconUses(files: readonly { file: string; text: string }[], knownNames: readonly string[]): string[] {
  const known = new Set(knownNames);
  const problems: string[] = [];
  for (const { file, text } of files) {
    for (const name of iconNamesUsed(text)) {
      if (!known.has(name)) problems.push(`${file}: ${name}`);
    }
  }
  return problems;
}

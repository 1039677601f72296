// The page's modules depend one way: lib/ on nothing of the page, the
// features' state modules on lib/ (and on each other, one way), the views
// on those and on the shell in app/. A cycle between modules makes the
// order they load in matter and ties features to each other, so this test
// reads the import lines of every module and fails on one.
import { describe, expect, it } from 'vitest';

// This file's own examples of import lines are not imports of its own.
const sources = import.meta.glob<string>(['./**/*.ts', './**/*.tsx', '!./imports.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

// Every module name a file imports from, type-only imports and re-exports
// included.
const SPEC = /(?:^|[\s;])(?:import|export)\s(?:[^'";]*?\sfrom\s)?['"]([^'"]+)['"]|(?:^|[\s(=,;])import\(\s*['"]([^'"]+)['"]\s*\)/g;

export function importsOf(text: string): string[] {
  return [...text.matchAll(SPEC)].map((m) => m[1] ?? m[2]);
}

function join(dir: string, spec: string): string {
  const parts = dir.split('/');
  for (const p of spec.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  return parts.join('/');
}

// The module a relative name stands for, among the files there are.
function resolve(from: string, spec: string, files: ReadonlySet<string>): string | null {
  const base = join(from.slice(0, from.lastIndexOf('/')), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (files.has(candidate)) return candidate;
  }
  return null;
}

export type Graph = Map<string, string[]>;

function graphOf(files: Record<string, string>): { graph: Graph; unresolved: string[] } {
  const names = new Set(Object.keys(files));
  const graph: Graph = new Map();
  const unresolved: string[] = [];
  for (const [file, text] of Object.entries(files)) {
    const edges: string[] = [];
    for (const spec of importsOf(text)) {
      if (!spec.startsWith('.') || spec.endsWith('.css')) continue;
      const target = resolve(file, spec, names);
      if (target) edges.push(target);
      else unresolved.push(`${file} → ${spec}`);
    }
    graph.set(file, edges);
  }
  return { graph, unresolved };
}

// Each cycle once, as the modules along it, found by a depth-first walk
// that meets a module still on its own path.
export function cycles(graph: Graph): string[][] {
  const found = new Map<string, string[]>();
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string) => {
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') {
        const loop = path.slice(path.indexOf(next));
        // The same cycle met from another module is kept once.
        const first = loop.indexOf([...loop].sort()[0]);
        const key = [...loop.slice(first), ...loop.slice(0, first)];
        found.set(key.join(' → '), [...key, key[0]]);
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    path.pop();
    state.set(node, 'done');
  };
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) visit(node);
  return [...found.values()];
}

const { graph, unresolved } = graphOf(sources);

describe('the import lines of the page', () => {
  it('are all read: each names a module there is', () => {
    expect(graph.size).toBeGreaterThan(50);
    expect(unresolved).toEqual([]);
  });

  it.each([
    ['a value import', "import { busy } from '../../app/shell';", ['../../app/shell']],
    ['a type-only import', "import type { Host } from '../../lib/host';", ['../../lib/host']],
    ['names on several lines', "import {\n  a,\n  b,\n} from './x';", ['./x']],
    ['a re-export', "export type { Backend } from './backend';", ['./backend']],
    ['a style sheet', "import './compress.css';", ['./compress.css']],
    ['a module loaded later', "const m = await import('./demo');", ['./demo']],
  ])('find %s', (_, text, specs) => {
    expect(importsOf(text)).toEqual(specs);
  });

  it('find a cycle where there is one', () => {
    const g: Graph = new Map([
      ['a', ['b']],
      ['b', ['c']],
      ['c', ['a', 'd']],
      ['d', []],
      ['e', ['e']],
    ]);
    expect(cycles(g)).toEqual([
      ['a', 'b', 'c', 'a'],
      ['e', 'e'],
    ]);
  });

  it('form no cycle', () => {
    expect(cycles(graph).map((c) => c.join(' → '))).toEqual([]);
  });

  // The direction that keeps them free of cycles: lib/ knows nothing of
  // the page around it, no feature's state module knows the shell or a
  // view, and the shared components know no feature. Tests may use the
  // test helpers besides.
  it.each([
    ['lib/', (f: string) => f.startsWith('./lib/'), (t: string) => t.startsWith('./lib/') || t === './bridge.ts'],
    [
      "the features' state modules",
      (f: string) => f.startsWith('./features/') && f.endsWith('.ts'),
      (t: string) => !t.startsWith('./app/') && !t.startsWith('./components/') && !t.endsWith('.tsx'),
    ],
    ['shared components', (f: string) => f.startsWith('./components/'), (t: string) => !t.startsWith('./features/')],
  ])('%s import only what lies below them', (_, from, allowed) => {
    const isTest = (f: string) => /\.test\.tsx?$/.test(f);
    const wrong = [...graph].flatMap(([file, edges]) =>
      from(file) && !isTest(file) ? edges.filter((t) => !allowed(t)).map((t) => `${file} → ${t}`) : [],
    );
    expect(wrong).toEqual([]);
  });

  it('include the edges the shell is known to have', () => {
    expect(graph.get('./app/shell.ts')).toEqual(
      expect.arrayContaining(['./features/health/health.ts', './features/uninstall/uninstall.ts', './lib/api.ts']),
    );
  });
});

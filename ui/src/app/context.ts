import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import type { Shell, ShellState } from './shell';
import type { Lang, Translate } from '../lib/i18n';

export const ShellContext = createContext<Shell | null>(null);

export interface ShellView {
  shell: Shell;
  state: ShellState;
  t: Translate;
  lang: Lang;
}

// The shell and its current state; re-renders on every change of it.
export function useShell(): ShellView {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('useShell outside ShellContext');
  const [state, setState] = useState(shell.get());
  useEffect(() => {
    const sync = () => setState(shell.get());
    const un = shell.subscribe(sync);
    sync();
    return un;
  }, [shell]);
  return { shell, state, t: shell.t, lang: shell.lang };
}

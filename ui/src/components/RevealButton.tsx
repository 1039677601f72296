import type { ComponentChildren } from 'preact';
import { useShell } from '../app/context';
import { reveal } from '../lib/reveal';

// A path shown as a button that opens it in the file manager. The click
// stays on the button, so the row around it is not toggled as well.
export function RevealButton({ path, title, children }: { path: string; title: string; children: ComponentChildren }) {
  const { shell } = useShell();
  return (
    <button
      type="button"
      class="path-btn"
      title={title}
      onClick={(ev) => {
        ev.stopPropagation();
        void reveal(shell, path);
      }}
    >
      {children}
    </button>
  );
}

import { useShell } from '../context';
import type { TextKey } from '../i18n';

// The head of a view whose body comes with its own work: its title and its
// introduction, nothing pretended.
export function PlaceholderView(props: { title: TextKey; intro?: TextKey; introValues?: Record<string, string> }) {
  const { t } = useShell();
  return (
    <div class="view">
      <header class="view-head">
        <div>
          <h1>{t(props.title)}</h1>
          {props.intro && <p class="subtitle">{t(props.intro, props.introValues)}</p>}
        </div>
      </header>
    </div>
  );
}

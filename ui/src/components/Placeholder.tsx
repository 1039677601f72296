import { useShell } from '../context';
import { formatSize } from '../format';
import type { TextKey } from '../i18n';
import { categoryLabel } from '../tables';
import { CategoryIcon } from './icons';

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

export function CategoryHead(props: { category: string }) {
  const { state, t, lang } = useShell();
  const findings = state.scan?.findings.filter((f) => f.category === props.category) ?? [];
  const size = findings.reduce((s, f) => s + f.size, 0);
  return (
    <div class="view">
      <header class="view-head">
        <div class="view-title-row">
          <span class="view-icon">
            <CategoryIcon category={props.category} size={24} />
          </span>
          <div>
            <h1>{categoryLabel(props.category, lang)}</h1>
            <p class="subtitle">
              {formatSize(size)} · {findings.length === 1 ? t('oneItem') : t('items', { n: findings.length })}
            </p>
          </div>
        </div>
      </header>
    </div>
  );
}

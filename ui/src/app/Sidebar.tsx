import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { useShell } from './context';
import { formatSize } from '../lib/format';
import type { TextKey } from '../lib/i18n';
import type { View, ViewName } from '../lib/view';
import { categorySums } from '../features/overview/selection';
import { categoryLabel } from '../lib/tables';
import {
  CategoryIcon,
  IconCompress,
  IconHealth,
  IconOverview,
  IconPorts,
  IconSettings,
  IconTrash,
  IconUninstall,
} from '../components/icons';

function isActive(current: View, view: View): boolean {
  if (current.name !== view.name) return false;
  return current.name !== 'category' || (view.name === 'category' && view.key === current.key);
}

function Entry(props: { view: View; label: string; icon: ComponentChildren; extra?: ComponentChildren }) {
  const { shell, state } = useShell();
  const active = isActive(state.view, props.view);
  const button = useRef<HTMLButtonElement>(null);
  // A category opened from the overview may sit below the end of the
  // scrolled list: the list brings it into sight.
  useEffect(() => {
    if (active) button.current?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);
  return (
    <button
      ref={button}
      type="button"
      class={`nav-entry${active ? ' active' : ''}`}
      aria-current={active ? 'page' : undefined}
      title={props.label}
      onClick={() => shell.setView(props.view)}
    >
      <span class="nav-icon">{props.icon}</span>
      <span class="nav-label">{props.label}</span>
      {props.extra}
    </button>
  );
}

const MAIN: Array<{ name: ViewName; key: TextKey; icon: ComponentChildren }> = [
  { name: 'overview', key: 'overview', icon: <IconOverview /> },
  { name: 'health', key: 'health', icon: <IconHealth /> },
  { name: 'uninstall', key: 'uninstall', icon: <IconUninstall /> },
  { name: 'compress', key: 'compress', icon: <IconCompress /> },
  { name: 'ports', key: 'ports', icon: <IconPorts /> },
  { name: 'trash', key: 'trash', icon: <IconTrash /> },
];

export function Sidebar() {
  const { shell, state, t, lang } = useShell();
  const firstFinding = state.healthReport?.findings[0];
  const healthDot =
    firstFinding && (firstFinding.severity === 'critical' || firstFinding.severity === 'warning')
      ? firstFinding.severity
      : null;
  const trash = state.trashListing;
  const categories = categorySums(state.scan?.findings ?? []);

  const extraFor = (name: ViewName) => {
    if (name === 'health' && healthDot)
      return <span class={`dot dot-${healthDot}`} data-testid="health-dot" aria-hidden="true" />;
    if (name === 'trash' && trash && trash.count >= 1)
      return (
        <span class="nav-size" data-testid="trash-size">
          {formatSize(trash.total)}
        </span>
      );
    return null;
  };

  return (
    <nav class="sidebar" aria-label="Clarn">
      <div class="drag-strip" data-drag-region />
      <div class="brand">
        <span class="brand-mark" aria-hidden="true">
          <img
            class="brand-icon"
            src="/icon.png"
            alt=""
            width={28}
            height={28}
            onError={(e) => ((e.currentTarget as HTMLImageElement).style.visibility = 'hidden')}
          />
        </span>
        <span class="brand-name">Clarn</span>
      </div>
      <div class="nav-group">
        {MAIN.map((m) => (
          <Entry key={m.name} view={{ name: m.name }} label={t(m.key)} icon={m.icon} extra={extraFor(m.name)} />
        ))}
      </div>
      {categories.length > 0 && (
        <div class="nav-group nav-categories">
          <h3 class="nav-heading">{t('categories')}</h3>
          <div class="nav-category-list">
            {categories.map((c) => (
              <Entry
                key={c.key}
                view={{ name: 'category', key: c.key }}
                label={categoryLabel(c.key, lang)}
                icon={<CategoryIcon category={c.key} />}
                extra={<span class="nav-size">{formatSize(c.size)}</span>}
              />
            ))}
          </div>
        </div>
      )}
      <div class="nav-bottom">
        <Entry view={{ name: 'settings' }} label={t('settings')} icon={<IconSettings />} />
        <div class="lang-switch" role="group" aria-label={t('language')}>
          {(['en', 'vi'] as const).map((l) => (
            <button
              key={l}
              type="button"
              class="lang-btn"
              aria-pressed={lang === l}
              onClick={() => shell.updateSettings({ lang: l })}
            >
              {l.toUpperCase()}
            </button>
          ))}
        </div>
      </div>
    </nav>
  );
}

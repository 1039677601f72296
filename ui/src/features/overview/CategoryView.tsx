import { useEffect, useRef, useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import { countText, formatSize, homePath, sizeText, timeAgoDays } from '../../lib/format';
import { localized } from '../../lib/i18n';
import {
  isSelectable,
  isUpperBound,
  pressSelectAll,
  safeSelectable,
  selectAllState,
  selectFindings,
  setSelection,
  sizeOnce,
  sortedBySize,
  toggled,
} from './selection';
import { categoryLabel, RISK_ORDER, RISKS } from '../../lib/tables';
import type { Finding, Risk } from '../../lib/types';
import { CategoryIcon } from '../../components/icons';
import { RevealButton } from '../../components/RevealButton';
import { RiskBadge, RiskDot } from '../../components/RiskBar';
import { useRovingRows } from '../../components/roving';
import { SelectionBar } from './SelectionBar';

type Filter = 'all' | Risk;

// One finding category: its findings, filtered by risk, to pick from.
export function CategoryView(props: { category: string }) {
  const { shell, state, t, lang } = useShell();
  const [filter, setFilter] = useState<Filter>('all');
  const findings = (state.scan?.findings ?? []).filter((f) => f.category === props.category);
  const size = sizeOnce(findings);
  const risks = RISK_ORDER.filter((r) => findings.some((f) => f.risk === r));
  const current: Filter = filter !== 'all' && !risks.includes(filter) ? 'all' : filter;
  const shown = sortedBySize(current === 'all' ? findings : findings.filter((f) => f.risk === current));
  const safeHere = safeSelectable(findings);
  const list = useRef<HTMLUListElement>(null);
  const roving = useRovingRows(list, '[data-finding]', (row) => row.getAttribute('data-finding'));

  return (
    <div class="view category-view">
      <header class="view-head">
        <div class="view-title-row">
          <span class="view-icon">
            <CategoryIcon category={props.category} size={24} />
          </span>
          <div>
            <h1>{categoryLabel(props.category, lang)}</h1>
            <p class="subtitle">
              {formatSize(size)} · {countText(t, findings.length)}
            </p>
          </div>
        </div>
        <div class="view-actions">
          {safeHere.length > 0 && (
            <button type="button" class="btn" data-testid="select-safe-here" onClick={() => selectFindings(shell, safeHere)}>
              {t('selectSafeHere')}
            </button>
          )}
        </div>
      </header>

      <div class="toolbar">
        <SelectAllBox shown={shown} />
        <div class="chips" role="group">
          <button type="button" class="chip" aria-pressed={current === 'all'} onClick={() => setFilter('all')}>
            {t('all')} <span class="chip-count">{findings.length}</span>
          </button>
          {risks.map((r) => (
            <button
              key={r}
              type="button"
              class="chip"
              aria-pressed={current === r}
              title={RISKS[r].hint[lang]}
              onClick={() => setFilter(r)}
            >
              <RiskDot risk={r} />
              {RISKS[r].label[lang]} <span class="chip-count">{findings.filter((f) => f.risk === r).length}</span>
            </button>
          ))}
        </div>
      </div>

      {shown.length === 0 ? (
        <section class="card empty-card">
          <p class="muted">{t('noFindings')}</p>
        </section>
      ) : (
        <ul class="finding-list" ref={list} {...roving}>
          {shown.map((f) => (
            <FindingRow key={f.id} finding={f} />
          ))}
        </ul>
      )}
      <SelectionBar />
    </div>
  );
}

function SelectAllBox(props: { shown: Finding[] }) {
  const { shell, state, t } = useShell();
  const box = useRef<HTMLInputElement>(null);
  const st = selectAllState(props.shown, state.selection);
  useEffect(() => {
    if (box.current) box.current.indeterminate = st === 'some';
  });
  return (
    <input
      ref={box}
      type="checkbox"
      class="check"
      data-testid="select-all"
      aria-label={t('all')}
      checked={st === 'all'}
      disabled={st === 'disabled'}
      onChange={() => setSelection(shell, pressSelectAll(props.shown, shell.get().selection))}
    />
  );
}

function FindingRow(props: { finding: Finding }) {
  const { shell, state, t, lang } = useShell();
  const f = props.finding;
  const selectable = isSelectable(f);
  const selected = state.selection.has(f.id);
  const toggle = () => {
    if (selectable) setSelection(shell, toggled(shell.get().selection, f.id));
  };
  const title = localized(f.title, lang);
  const note = localized(f.note, lang);
  const home = state.scan?.home ?? state.info?.home ?? null;
  return (
    <li class={`card finding${selected ? ' selected' : ''}${selectable ? '' : ' manual'}`} data-finding={f.id}>
      <input
        type="checkbox"
        class="check"
        aria-label={title}
        checked={selected}
        disabled={!selectable}
        onChange={toggle}
      />
      <div class="finding-body" onClick={toggle}>
        <div class="finding-head">
          <span class="finding-title">{title}</span>
          <RiskBadge risk={f.risk} lang={lang} />
          <span class="finding-size">{sizeText(t, f.size, isUpperBound(f))}</span>
        </div>
        {note && <p class="finding-note muted">{note}</p>}
        <div class="finding-meta">
          {f.path && (
            <RevealButton path={f.path} title={t('revealTip')}>
              {homePath(f.path, home)}
            </RevealButton>
          )}
          {f.lastUsed !== null && f.lastUsed !== undefined && (
            <span class="muted">{t('lastUsed', { ago: timeAgoDays(f.lastUsed, lang) })}</span>
          )}
        </div>
        <ActionLines finding={f} />
      </div>
    </li>
  );
}

function ActionLines(props: { finding: Finding }) {
  const { t, lang } = useShell();
  const a = props.finding.action;
  if (a.type === 'cmd') {
    return (
      <div class="finding-action">
        {a.cmds.map((c, i) => (
          <code key={i} class="cmd-line">
            {c.join(' ')}
          </code>
        ))}
        <p class="muted small">{localized(a.effect, lang)}</p>
      </div>
    );
  }
  if (a.type === 'manual') {
    return (
      <p class="finding-action muted small">
        {t('manual')}: {localized(a.hint, lang)}
      </p>
    );
  }
  if (a.paths.length > 1) {
    return <p class="finding-action muted small">{t('pathsInside', { n: a.paths.length })}</p>;
  }
  return null;
}

import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import { entrySize, kindName, setSize, trashAccessBanner, trashNoteLines, trashSummary } from './trashTexts';
import { busy } from '../../app/shell';
import { reveal } from '../../lib/reveal';
import { canPutBack, listTrash, openConfirm, restoreTrash } from './trash';
import { formatSize, homePath, timeAgoDays } from '../../lib/format';
import type { Lang, Translate } from '../../lib/i18n';
import type { TrashEntry } from '../../lib/types';
import { IconCheck, IconInfo, IconWarning, KindIcon } from '../../components/icons';
import { useVirtualRows } from '../../components/virtualRows';
import { PaneButton } from '../../components/SystemButtons';

// A row's height before it is measured: one card of two lines.
const ROW_ESTIMATE = 76;

const NO_ITEMS: TrashEntry[] = [];

// What lies in the Trash: listed again every time the view is entered.
export function TrashView() {
  const { shell, state, t, lang } = useShell();
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const listing = state.trashListing;

  useEffect(() => {
    void listTrash(shell);
  }, [shell]);

  // Only ids the listing still has stay selected.
  useEffect(() => {
    if (!listing) return;
    const ids = new Set(listing.items.map((i) => i.id));
    setSelected((prev) => {
      const kept = [...prev].filter((id) => ids.has(id));
      return kept.length === prev.size ? prev : new Set(kept);
    });
  }, [listing]);

  const working = busy(state);
  const loading = state.trashLoading;
  const emptyDisabled = !listing || listing.count === 0 || listing.access === 'denied' || loading || working;
  const selecting = !!listing && (listing.canDeleteItems || listing.canRestore);
  const items = listing?.items ?? NO_ITEMS;
  const home = state.info?.home ?? state.scan?.home ?? null;
  const access = listing ? trashAccessBanner(t, listing, shell.os) : null;

  const toggle = useCallback(
    (id: string) =>
      setSelected((prev) => {
        const next = new Set(prev);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  const showItem = useCallback((path: string) => void reveal(shell, path), [shell]);

  // Only the rows in sight are in the page: a Trash of many thousand items
  // opens and answers as fast as a short one.
  const list = useRef<HTMLUListElement>(null);
  const keys = useMemo(() => items.map((i) => i.id), [items]);
  const usable = useCallback((index: number) => selecting || !!items[index]?.path, [items, selecting]);
  const rows = useVirtualRows({ list, keys, keyAttr: 'data-item', usable, estimate: ROW_ESTIMATE });

  return (
    <div class="view trash-view">
      <header class="view-head">
        <div>
          <h1>{t('trashTitle')}</h1>
          <p class="subtitle" data-testid="trash-summary">
            {listing ? trashSummary(t, listing) : t('trashLoading')}
          </p>
        </div>
        <div class="view-actions">
          <button
            type="button"
            class="btn"
            data-testid="trash-refresh"
            disabled={loading || working}
            onClick={() => void listTrash(shell)}
          >
            {loading && <span class="spinner" />}
            {t('trashRefresh')}
          </button>
          <button
            type="button"
            class="btn btn-danger"
            data-testid="trash-empty"
            disabled={emptyDisabled}
            onClick={() => listing && openConfirm(shell, 'empty', listing.items, 'trashConfirmEmptyNote')}
          >
            {t('trashEmptyCta')}
          </button>
        </div>
      </header>
      <p class="intro muted">{t('trashIntro')}</p>

      {access && (
        <div class={`banner ${access.warning ? 'banner-warning' : 'banner-info'}`} data-testid="trash-access">
          {access.warning ? <IconWarning /> : <IconInfo />}
          <span class="banner-text">
            {access.text}
            {access.detail && (
              <span class="muted small trash-access-detail" data-testid="trash-access-detail">
                {access.detail}
              </span>
            )}
          </span>
          {access.fullDiskAccess && <OpenFdaButton />}
        </div>
      )}

      {listing &&
        trashNoteLines(t, listing.notes, home).map((line) => (
          <div class="banner banner-info" data-testid="trash-note" key={line}>
            <IconInfo />
            <span class="banner-text">{line}</span>
          </div>
        ))}

      {listing && listing.count > 0 && (
        <>
          {selecting && <TrashToolbar items={items} selected={selected} setSelected={setSelected} disabled={working} />}
          <ul
            class="trash-list"
            role="list"
            aria-label={t('trashTitle')}
            tabIndex={-1}
            ref={list}
            style={{ paddingTop: `${rows.before}px`, paddingBottom: `${rows.after}px` }}
            {...rows.listProps}
          >
            {items.slice(rows.start, rows.end).map((item, i) => (
              <TrashRow
                key={item.id}
                item={item}
                position={rows.start + i + 1}
                setSize={items.length}
                selecting={selecting}
                selected={selected.has(item.id)}
                tabbable={rows.tabbable === item.id}
                home={home}
                t={t}
                lang={lang}
                onToggle={toggle}
                onReveal={showItem}
              />
            ))}
          </ul>
        </>
      )}

      {listing && listing.count === 0 && listing.access !== 'denied' && (
        <section class="card empty-card" data-testid="trash-empty-state">
          <span class="empty-check">
            <IconCheck size={28} />
          </span>
          <p>{t('trashEmptyState')}</p>
        </section>
      )}
      {!listing && loading && (
        <section class="card empty-card">
          <span class="spinner" />
          <p class="muted">{t('trashLoading')}</p>
        </section>
      )}
    </div>
  );
}

export function OpenFdaButton() {
  const { t } = useShell();
  return <PaneButton pane="fullDiskAccess" label={t('openFda')} small />;
}

function TrashToolbar(props: {
  items: TrashEntry[];
  selected: ReadonlySet<string>;
  setSelected: (s: ReadonlySet<string>) => void;
  disabled: boolean;
}) {
  const { shell, state, t } = useShell();
  const listing = state.trashListing!;
  const box = useRef<HTMLInputElement>(null);
  const chosen = useMemo(() => props.items.filter((i) => props.selected.has(i.id)), [props.items, props.selected]);
  // Only items whose origin is known can go back; the others can only be deleted.
  const anyGoesBack = useMemo(() => chosen.some(canPutBack), [chosen]);
  const all = chosen.length === props.items.length && chosen.length > 0;
  const some = chosen.length > 0 && !all;
  useEffect(() => {
    if (box.current) box.current.indeterminate = some;
  });
  const { size } = useMemo(() => setSize(chosen), [chosen]);
  const none = chosen.length === 0 || props.disabled;
  return (
    <div class="toolbar trash-toolbar">
      <input
        ref={box}
        type="checkbox"
        class="check"
        data-testid="trash-select-all"
        aria-label={t('all')}
        checked={all}
        onChange={() => props.setSelected(all ? new Set() : new Set(props.items.map((i) => i.id)))}
      />
      <span class="toolbar-summary" data-testid="trash-selection">
        {chosen.length === 0
          ? t('nothingSelected')
          : t('selectedSummary', { n: chosen.length, size: formatSize(size) })}
      </span>
      <span class="toolbar-spacer" />
      {listing.canRestore && (
        <button
          type="button"
          class="btn"
          data-testid="trash-restore"
          disabled={none || !anyGoesBack}
          onClick={() => void restoreTrash(shell, chosen)}
        >
          {t('trashRestore')}
        </button>
      )}
      {listing.canDeleteItems && (
        <button
          type="button"
          class="btn btn-danger"
          data-testid="trash-delete"
          disabled={none}
          onClick={() => openConfirm(shell, 'delete', chosen)}
        >
          {t('trashDeleteCta')}
        </button>
      )}
    </div>
  );
}

interface RowProps {
  item: TrashEntry;
  // Its place in the whole listing, from 1, and the listing's length: only
  // the rows in sight are in the page.
  position: number;
  setSize: number;
  selecting: boolean;
  selected: boolean;
  // Whether its controls are the list's stop in the Tab order.
  tabbable: boolean;
  home: string | null;
  t: Translate;
  lang: Lang;
  onToggle: (id: string) => void;
  onReveal: (path: string) => void;
}

function TrashRow(props: RowProps) {
  const { item: i, t } = props;
  const kind = kindName(t, i.kind);
  const tabIndex = props.tabbable ? 0 : -1;
  const toggle = () => props.onToggle(i.id);
  return (
    <li
      class={`card trash-row${props.selected ? ' selected' : ''}`}
      data-item={i.id}
      aria-posinset={props.position}
      aria-setsize={props.setSize}
    >
      {props.selecting && (
        <input type="checkbox" class="check" aria-label={i.name} checked={props.selected} tabIndex={tabIndex} onChange={toggle} />
      )}
      <span class="trash-kind" title={kind}>
        <KindIcon kind={i.kind} size={22} />
      </span>
      <div class="trash-body" onClick={props.selecting ? toggle : undefined}>
        <div class="trash-head">
          <span class="trash-name">{i.name}</span>
          {i.volume && <span class="muted small">{t('onVolume', { volume: i.volume })}</span>}
          <span class="trash-size">{entrySize(t, i)}</span>
        </div>
        <div class="trash-meta muted small">
          <span>
            {kind}
            {i.trashedAt !== null && i.trashedAt !== undefined && ` · ${t('colTrashed')} ${timeAgoDays(i.trashedAt, props.lang)}`}
          </span>
          {canPutBack(i) ? (
            <span class="path">{t('fromPath', { path: homePath(i.originalPath!, props.home) })}</span>
          ) : (
            <span data-testid="trash-origin-unknown">{t('fromUnknown')}</span>
          )}
          {i.path && (
            <button
              type="button"
              class="path-btn"
              title={i.path}
              tabIndex={tabIndex}
              onClick={(ev) => {
                ev.stopPropagation();
                props.onReveal(i.path!);
              }}
            >
              {t('revealTip')}
            </button>
          )}
        </div>
      </div>
    </li>
  );
}

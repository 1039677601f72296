import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import {
  chosen,
  CompressStore,
  confirmFiles,
  dimensions,
  estimateText,
  groupResults,
  leftOutText,
  LEVELS,
  progressView,
  ratioChip,
  resultTexts,
  resultWarns,
  rootsText,
  runnable,
  selectionTotals,
  trashNameKey,
  type CompressState,
} from './compress';
import { reveal } from '../../lib/reveal';
import { formatSize, homePath } from '../../lib/format';
import type { TextKey } from '../../lib/i18n';
import type { CompressResult, Level, MediaCandidate } from '../../lib/types';
import { ConfirmDialog, ProgressOverlay, ResultDialog } from '../../components/Dialog';
import { IconPhoto, IconVideo, IconWarning } from '../../components/icons';
import { RevealButton } from '../../components/RevealButton';
import './compress.css';

const LEVEL_TEXTS: Record<Level, { label: TextKey; hint: TextKey }> = {
  high: { label: 'compressLevel_high', hint: 'compressLevelHint_high' },
  balanced: { label: 'compressLevel_balanced', hint: 'compressLevelHint_balanced' },
  small: { label: 'compressLevel_small', hint: 'compressLevelHint_small' },
};

// The view's own store: made when the view opens, listing at once, fed by
// the progress events while the view is shown, and dropped when it closes.
function useCompressStore(): [CompressStore, CompressState] {
  const { shell, state: shellState } = useShell();
  const store = useMemo(
    () =>
      new CompressStore({
        api: shell.api,
        showError: (reason) => shell.showError(reason),
        track: (name, params) => shell.track(name, params),
        noteRecovery: (notes) => shell.noteRecovery(notes),
      }),
    [shell],
  );
  const [state, setState] = useState(store.get());
  useEffect(() => {
    const un = store.subscribe(() => setState(store.get()));
    let closed = false;
    let unlisten: (() => void) | null = null;
    shell.api
      .onCompressProgress((p) => store.applyProgress(p))
      .then((u) => {
        if (closed) u();
        else unlisten = u;
      })
      .catch(() => undefined);
    void store.list();
    // A note the user forgets while the view is shown goes with its listing.
    shell.setCompressLister((forget) => store.list(forget));
    return () => {
      closed = true;
      shell.setCompressLister(null);
      unlisten?.();
      un();
    };
  }, [store]);
  // A run the page before this one left going is followed here.
  useEffect(() => {
    const h = shellState.compressHanded;
    if (!h) return;
    shell.update({ compressHanded: null });
    void store.follow(h.followed, h.progress);
  }, [store, shellState.compressHanded]);
  return [store, state];
}

// "Compress instead of delete": heavy videos and photos, shrunk in place
// with their originals moved to the Trash.
export function CompressView() {
  const { state, t } = useShell();
  const [store, s] = useCompressStore();
  const listing = s.listing;
  const candidates = listing?.candidates ?? [];
  const trash = t(trashNameKey(state.info?.os ?? 'macos'));
  const leftOut = leftOutText(t, listing, state.info?.home ?? null, state.info?.realHome ?? null);

  return (
    <div class="view compress-view">
      <header class="view-head">
        <div>
          <h1>{t('compressTitle')}</h1>
          <p class="subtitle" data-testid="compress-hint">
            {t(LEVEL_TEXTS[s.level].hint)}
          </p>
        </div>
        <div class="view-actions compress-actions">
          <div class="segmented" role="group" aria-label={t('compress')} data-testid="compress-levels">
            {LEVELS.map((level) => (
              <button
                key={level}
                type="button"
                data-level={level}
                aria-pressed={s.level === level}
                disabled={s.running}
                onClick={() => store.setLevel(level)}
              >
                {t(LEVEL_TEXTS[level].label)}
              </button>
            ))}
          </div>
          <button
            type="button"
            class="btn"
            data-testid="compress-refresh"
            disabled={s.loading || s.running}
            onClick={() => store.refresh()}
          >
            {s.loading && <span class="spinner" />}
            {t('compressRefresh')}
          </button>
        </div>
      </header>

      <p class="intro muted" data-testid="compress-intro">
        {t('compressIntro', { roots: rootsText(listing), trash })}
      </p>

      {leftOut && (
        <div class="banner banner-warning" data-testid="compress-left-out" role="status">
          <IconWarning />
          <span class="banner-text">{leftOut}</span>
        </div>
      )}

      {listing && !listing.engineReady && (
        <div class="banner banner-warning" data-testid="compress-engine-missing" role="status">
          <IconWarning />
          <span class="banner-text">{t('compressEngineMissing')}</span>
        </div>
      )}

      {!listing && s.loading && (
        <section class="card empty-card" data-testid="compress-loading">
          <span class="spinner" />
          <p class="muted">{t('compressLoading')}</p>
        </section>
      )}
      {listing && listing.engineReady && candidates.length === 0 && !s.loading && (
        <section class="card empty-card" data-testid="compress-empty">
          <p class="empty-title">{t('compressEmpty')}</p>
          <p class="muted">{t('compressEmptyHint')}</p>
        </section>
      )}

      {candidates.length > 0 && (
        <>
          <Toolbar store={store} state={s} />
          <ul class={`media-list${s.loading ? ' dimmed' : ''}`} data-testid="media-list" aria-busy={s.loading}>
            {candidates.map((c) => (
              <MediaRow
                key={c.path}
                candidate={c}
                selected={s.selected.has(c.path)}
                disabled={s.running}
                onToggle={() => store.toggle(c.path)}
              />
            ))}
          </ul>
        </>
      )}

      {s.confirming && <Confirm store={store} state={s} trash={trash} />}
      {s.progress && <Progress store={store} state={s} />}
      {s.results && !s.running && <Results store={store} results={s.results} call={s.resultsCall} trash={trash} />}
    </div>
  );
}

function Toolbar(props: { store: CompressStore; state: CompressState }) {
  const { t } = useShell();
  const s = props.state;
  const selectable = (s.listing?.candidates ?? []).filter(runnable).length;
  const picked = selectionTotals(chosen(s));
  const all = picked.n === selectable && picked.n > 0;
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = picked.n > 0 && !all;
  });
  return (
    <div class="toolbar compress-toolbar">
      <input
        ref={box}
        type="checkbox"
        class="check"
        data-testid="compress-select-all"
        aria-label={t('all')}
        checked={all}
        disabled={s.running || selectable === 0}
        onChange={() => props.store.toggleAll()}
      />
      <span class="toolbar-summary" data-testid="compress-selection">
        {picked.n > 0 ? t('selectedSummary', { n: picked.n, size: formatSize(picked.size) }) : t('nothingSelected')}
      </span>
      <span class="toolbar-spacer" />
      <button
        type="button"
        class="btn btn-primary"
        data-testid="compress-run"
        disabled={picked.n === 0 || s.running || s.loading}
        onClick={() => props.store.openConfirm()}
      >
        {picked.n > 0
          ? t('compressRunCta', { n: picked.n, size: formatSize(picked.saving) })
          : t('compressNothingSelected')}
      </button>
    </div>
  );
}

function MediaRow(props: { candidate: MediaCandidate; selected: boolean; disabled: boolean; onToggle: () => void }) {
  const { state, t } = useShell();
  const c = props.candidate;
  const home = state.info?.home ?? null;
  if (!runnable(c)) return <LeftAloneRow candidate={c} home={home} />;
  return (
    <li class={`card media-row${props.selected ? ' selected' : ''}`} data-path={c.path}>
      <input
        type="checkbox"
        class="check"
        aria-label={c.name}
        checked={props.selected}
        disabled={props.disabled}
        onChange={props.onToggle}
      />
      <span class="media-kind">{c.kind === 'video' ? <IconVideo size={22} /> : <IconPhoto size={22} />}</span>
      <div class="media-body" onClick={props.disabled ? undefined : props.onToggle}>
        <div class="media-head">
          <span class="media-name" title={c.path}>
            {c.name}
          </span>
          {c.hdr && <span class="badge badge-hdr">HDR</span>}
          <span class="saving-chip">{ratioChip(c.ratio)}</span>
          <span class="media-sizes">{estimateText(t, c)}</span>
        </div>
        <div class="media-meta muted small">
          <span class="media-dims">{dimensions(c)}</span>
          <RevealButton path={c.path} title={c.path}>
            {homePath(c.folder, home)}
          </RevealButton>
        </div>
      </div>
    </li>
  );
}

// A file every run would leave alone: shown with the core's reason and its
// size, never selectable.
function LeftAloneRow(props: { candidate: MediaCandidate; home: string | null }) {
  const { t } = useShell();
  const c = props.candidate;
  return (
    <li class="card media-row left-alone" data-path={c.path}>
      <input type="checkbox" class="check" aria-label={c.name} checked={false} disabled />
      <span class="media-kind">{c.kind === 'video' ? <IconVideo size={22} /> : <IconPhoto size={22} />}</span>
      <div class="media-body">
        <div class="media-head">
          <span class="media-name" title={c.path}>
            {c.name}
          </span>
          {c.hdr && <span class="badge badge-hdr">HDR</span>}
          <span class="left-alone-chip">{t('compressLeftAlone')}</span>
          <span class="media-sizes">{formatSize(c.size)}</span>
        </div>
        <p class="media-reason small">{c.reason}</p>
        <div class="media-meta muted small">
          <span class="media-dims">{dimensions(c)}</span>
          <RevealButton path={c.path} title={c.path}>
            {homePath(c.folder, props.home)}
          </RevealButton>
        </div>
      </div>
    </li>
  );
}

// One file the run will compress: its name and the folder it is in.
function ConfirmFile(props: { file: MediaCandidate; home: string | null }) {
  const c = props.file;
  return (
    <li>
      {c.kind === 'video' ? <IconVideo size={16} /> : <IconPhoto size={16} />}
      <span class="confirm-name">
        {c.name}
        <span class="confirm-folder path">{homePath(c.folder, props.home)}</span>
      </span>
      <span class="muted">{formatSize(c.size)}</span>
    </li>
  );
}

// The confirmation names the files it will compress, so that a file the
// user left out can be seen to be left out.
function Confirm(props: { store: CompressStore; state: CompressState; trash: string }) {
  const { state, t } = useShell();
  const home = state.info?.home ?? null;
  const files = chosen(props.state);
  const picked = selectionTotals(files);
  const { shown, rest } = confirmFiles(files);
  return (
    <ConfirmDialog
      title={t('compressConfirmTitle', { n: picked.n })}
      cancelLabel={t('cancel')}
      confirmLabel={t('compressConfirmCta')}
      onCancel={() => props.store.closeConfirm()}
      onConfirm={() => void props.store.run()}
    >
      <p class="dialog-subtitle" data-testid="compress-confirm-saves">
        {t('compressConfirmSaves', { size: formatSize(picked.saving) })}
      </p>
      <ul class="confirm-items" data-testid="compress-confirm-files">
        {shown.map((c) => (
          <ConfirmFile key={c.path} file={c} home={home} />
        ))}
      </ul>
      {rest.length > 0 && (
        <details class="confirm-more" data-testid="compress-confirm-more">
          <summary>{t('compressConfirmMore', { n: rest.length })}</summary>
          <ul class="confirm-items">
            {rest.map((c) => (
              <ConfirmFile key={c.path} file={c} home={home} />
            ))}
          </ul>
        </details>
      )}
      <p>{t('compressConfirmBody', { trash: props.trash })}</p>
    </ConfirmDialog>
  );
}

function Progress(props: { store: CompressStore; state: CompressState }) {
  const { state, t } = useShell();
  const view = progressView(t, props.state.progress!, state.info?.home ?? null);
  const stopping = props.state.stopping;
  return (
    <ProgressOverlay
      title={view.title}
      fraction={view.fraction}
      actions={
        <button
          type="button"
          class="btn"
          data-testid="compress-stop"
          disabled={stopping}
          onClick={() => props.store.stop()}
        >
          {stopping && <span class="spinner" />}
          {t('compressStop')}
        </button>
      }
    >
      <p class="path compress-current" data-testid="compress-current">
        {view.line}
      </p>
      <p class="muted small">{t('compressStopHint')}</p>
    </ProgressOverlay>
  );
}

function Results(props: { store: CompressStore; results: CompressResult[]; call: string | null; trash: string }) {
  const { shell, state, t } = useShell();
  const home = state.info?.home ?? null;
  const groups = groupResults(props.results);
  const texts = resultTexts(t, groups, props.trash);
  const left = (rows: CompressResult[], testid: string) => (
    <ul class="result-files" data-testid={testid}>
      {rows.map((r, i) => (
        <li key={`${r.path}-${i}`}>
          <span class="path">{homePath(r.path, home)}</span>
          {r.reason && <span class="muted small result-reason">{r.reason}</span>}
        </li>
      ))}
    </ul>
  );
  return (
    <ResultDialog
      title={texts.title}
      warning={resultWarns(groups)}
      closeLabel={t('close')}
      closeOnEscape={false}
      initialFocus={false}
      wide
      shownCall={props.call}
      onClose={() => props.store.closeResults()}
    >
      {texts.done && <p data-testid="compress-result-done">{texts.done}</p>}
      {groups.done.length > 0 && (
        <ul class="result-files" data-testid="compress-done-files">
          {groups.done.map((r, i) => {
            const shown = r.newPath ?? r.path;
            return (
              <li key={`${r.path}-${i}`}>
                <span class="path">{homePath(shown, home)}</span>
                <span class="muted small result-sizes">
                  {formatSize(r.before)} → {formatSize(r.after)}
                </span>
                <button type="button" class="path-btn" title={shown} onClick={() => void reveal(shell, shown)}>
                  {t('revealTip')}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {texts.noGain && <p data-testid="compress-result-nogain">{texts.noGain}</p>}
      {texts.failed && (
        <>
          <p class="result-warning" data-testid="compress-result-failed">
            <IconWarning size={16} />
            {texts.failed}
          </p>
          {left(groups.failed, 'compress-failed-files')}
        </>
      )}
      {texts.skipped && (
        <>
          <p data-testid="compress-result-skipped">{texts.skipped}</p>
          {left(groups.skipped, 'compress-skipped-files')}
        </>
      )}
      {texts.notStarted && <p data-testid="compress-result-stopped">{texts.notStarted}</p>}
      {texts.space && <p class="note">{texts.space}</p>}
    </ResultDialog>
  );
}

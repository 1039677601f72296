import { useEffect, useMemo, useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import { reveal } from '../../lib/reveal';
import { formatDuration, formatSize, homePath, nowSecs } from '../../lib/format';
import {
  devCount,
  isDevEntry,
  kindLabel,
  listensEverywhere,
  lockBadge,
  lockExplanation,
  otherCount,
  resultsOk,
  resultText,
  shownEntries,
  stopTitle,
} from './ports';
import { PORTS_REFRESH_MS, PortsStore, type PortsBanner, type PortsState } from './portsStore';
import type { PortEntry } from '../../lib/types';
import { ConfirmDialog, ProgressOverlay } from '../../components/Dialog';
import { CloseButton } from '../../components/CloseButton';
import { IconCheck, IconGlobe, IconInfo, IconLock, IconWarning } from '../../components/icons';
import './ports.css';

function pageVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

// The view's own store, created when the view opens and dropped when it
// closes, with the listing on entry and every few seconds after.
function usePortsStore(): [PortsStore, PortsState] {
  const { shell } = useShell();
  const store = useMemo(
    () =>
      new PortsStore({
        api: shell.api,
        showError: (reason) => shell.showError(reason),
        track: (name) => shell.track(name),
        visible: pageVisible,
      }),
    [shell],
  );
  const [state, setState] = useState(store.get());
  useEffect(() => {
    const un = store.subscribe(() => setState(store.get()));
    void store.listVisible();
    const timer = setInterval(() => store.tick(), PORTS_REFRESH_MS);
    return () => {
      clearInterval(timer);
      un();
    };
  }, [store]);
  return [store, state];
}

// "Ports in use": programs listening on a TCP port, and stopping them.
export function PortsView() {
  const { t } = useShell();
  const [store, s] = usePortsStore();
  const listing = s.listing;
  const rows = listing ? shownEntries(listing, s.search, s.showAll) : [];
  const dev = listing ? devCount(listing) : 0;
  const others = listing ? otherCount(listing) : 0;
  const stopping = s.stopping !== null;
  const searching = s.search.trim() !== '';

  return (
    <div class="view ports-view">
      <header class="view-head ports-head">
        <div>
          <h1>{t('portsTitle')}</h1>
          <p class="subtitle" data-testid="ports-subtitle">
            {listing
              ? `${dev === 1 ? t('portsCountOne') : t('portsCount', { n: dev })} · ${t('portsAuto')}`
              : t('portsLoading')}
          </p>
        </div>
        <div class="view-actions ports-actions">
          {/* The page checks the number itself and says what is wrong, in its
              own words, instead of the engine's validation bubble. */}
          <form
            class="free-port"
            noValidate
            onSubmit={(ev) => {
              ev.preventDefault();
              if (s.freeText.trim() !== '' && !stopping) void store.freePort();
            }}
          >
            <input
              type="number"
              min={1}
              max={65535}
              step={1}
              inputMode="numeric"
              placeholder="3000"
              aria-label={t('portsFreeLabel')}
              title={t('portsFreeLabel')}
              data-testid="free-port-input"
              value={s.freeText}
              onInput={(ev) => store.setFreeText((ev.currentTarget as HTMLInputElement).value)}
            />
            <button type="submit" class="btn" data-testid="free-port" disabled={s.freeText.trim() === '' || stopping}>
              {t('portsFree')}
            </button>
          </form>
          <button
            type="button"
            class="btn"
            data-testid="ports-refresh"
            disabled={s.loading || stopping}
            onClick={() => void store.listVisible()}
          >
            {s.loading && <span class="spinner" />}
            {t('portsRefresh')}
          </button>
        </div>
      </header>

      <p class="intro muted">{t('portsIntro')}</p>
      <div class="ports-toolbar">
        <input
          type="search"
          class="ports-search"
          placeholder={t('portsSearch')}
          aria-label={t('portsSearch')}
          data-testid="ports-search"
          value={s.search}
          onInput={(ev) => store.setSearch((ev.currentTarget as HTMLInputElement).value)}
        />
        <label class="switch">
          <input
            type="checkbox"
            role="switch"
            data-testid="ports-show-all"
            checked={s.showAll}
            onChange={(ev) => store.setShowAll((ev.currentTarget as HTMLInputElement).checked)}
          />
          <span class="switch-track" aria-hidden="true" />
          <span>{t('portsShowAll')}</span>
          <span class="chip-count">{others}</span>
        </label>
      </div>

      {s.banner && <Banner banner={s.banner} onClose={() => store.closeBanner()} />}
      {s.round && <Results store={store} state={s} />}

      {!listing && (
        <section class="card empty-card" data-testid="ports-loading">
          <span class="spinner" />
          <p class="muted">{t('portsLoading')}</p>
        </section>
      )}
      {listing && rows.length > 0 && (
        <ul class="port-list" data-testid="port-list">
          {rows.map((e) => (
            <PortRow key={e.id} entry={e} disabled={stopping} onStop={() => store.openStop(e)} />
          ))}
        </ul>
      )}
      {listing && rows.length === 0 && searching && (
        <p class="muted" data-testid="ports-no-match">
          {t('portsNoMatch')}
        </p>
      )}
      {listing && rows.length === 0 && !searching && (
        <section class="card empty-card" data-testid="ports-empty">
          <p class="empty-title">{t('portsEmpty')}</p>
          <p class="muted">{t('portsEmptyHint')}</p>
          {!s.showAll && others > 0 && (
            <button type="button" class="btn btn-small" onClick={() => store.setShowAll(true)}>
              {t('portsHiddenNote', { n: others })}
            </button>
          )}
        </section>
      )}

      <p class="note">{t('portsNotVisible')}</p>

      {s.confirm && <StopConfirmDialog store={store} state={s} />}
      {s.stopping && (
        <ProgressOverlay title={t('portsStopping', { name: s.stopping.name })} fraction={null}>
          <p>{t('portsStoppingHint')}</p>
        </ProgressOverlay>
      )}
    </div>
  );
}

function Banner(props: { banner: PortsBanner; onClose: () => void }) {
  const { t } = useShell();
  const b = props.banner;
  let text: string;
  let warn = true;
  if (b.kind === 'invalid') text = t('portsFreeInvalid');
  else if (b.kind === 'none') {
    text = t('portsFreeNone', { port: b.port });
    warn = false;
  } else {
    const reason = b.entry.lock ? lockExplanation(t, b.entry.lock, b.entry.user) : '';
    text = t('portsFreeLocked', { port: b.port, name: b.entry.name, reason });
  }
  return (
    <div class={`banner ${warn ? 'banner-warning' : 'banner-info'}`} data-testid="ports-banner" role="status">
      {warn ? <IconWarning /> : <IconInfo />}
      <span class="banner-text">{text}</span>
      <CloseButton onClick={props.onClose} />
    </div>
  );
}

function Results(props: { store: PortsStore; state: PortsState }) {
  const { t } = useShell();
  const round = props.state.round!;
  const ok = resultsOk(round.results);
  const byId = new Map(round.entries.map((e) => [e.id, e]));
  const stillRunning = round.results.some((r) => r.outcome === 'still_running');
  return (
    <div class={`banner ${ok ? 'banner-ok' : 'banner-warning'} ports-results`} data-testid="ports-results" role="status">
      {ok ? <IconCheck /> : <IconWarning />}
      <div class="banner-text">
        <ul class="result-lines">
          {round.results.map((r, i) => (
            <li key={`${r.id}-${i}`} data-outcome={r.outcome}>
              {resultText(t, r, byId.get(r.id))}
            </li>
          ))}
        </ul>
        {stillRunning && (
          <button
            type="button"
            class="btn btn-small btn-danger"
            data-testid="ports-force"
            disabled={props.state.stopping !== null}
            onClick={() => props.store.openForce()}
          >
            {t('portsForceStop')}
          </button>
        )}
      </div>
      <CloseButton onClick={() => props.store.closeResults()} />
    </div>
  );
}

function PortRow(props: { entry: PortEntry; disabled: boolean; onStop: () => void }) {
  const { shell, state, t, lang } = useShell();
  const e = props.entry;
  const home = state.info?.home ?? null;
  const everywhere = listensEverywhere(e.address);
  const allAddresses = e.addresses.join(', ');
  const explanation = e.lock ? lockExplanation(t, e.lock, e.user) : '';
  const facts: string[] = [];
  if (e.startedAt > 0) facts.push(t('portsUp', { time: formatDuration(nowSecs() - e.startedAt, lang) }));
  if (e.memory > 0) facts.push(formatSize(e.memory));
  facts.push(t('portsPid', { pid: e.pid }));
  if (!e.mine && e.user) facts.push(e.user);
  const docker = e.lock === 'docker';
  return (
    <li class={`card port-row${isDevEntry(e) ? '' : ' port-other'}`} data-port={e.port} data-entry={e.id}>
      <span class="port-number" title={allAddresses}>
        {e.port}
      </span>
      <div class="port-body">
        <div class="port-head">
          <span class="port-name">{e.name}</span>
          {e.kind !== 'other' && e.kind !== 'docker' && <span class="badge badge-kind">{kindLabel(t, e.kind)}</span>}
          {e.lock && (
            <span class={`badge badge-lock lock-${e.lock}`} title={explanation}>
              {!docker && <IconLock size={11} />}
              {lockBadge(t, e.lock)}
            </span>
          )}
          <span
            class={`port-address${everywhere ? ' everywhere' : ''}`}
            title={everywhere ? t('portsAllTip') : allAddresses}
          >
            {everywhere && <IconGlobe size={13} />}
            {e.address}
          </span>
        </div>
        {e.cwd && (
          <button
            type="button"
            class="path-btn port-folder"
            title={t('revealTip')}
            onClick={() => void reveal(shell, e.cwd)}
          >
            {homePath(e.cwd, home)}
          </button>
        )}
        <div class="port-facts">{facts.join(' · ')}</div>
        <code class="port-command">{e.command}</code>
        {docker && (
          <p class="port-docker">
            {e.containers.length > 0 && `${t('portsContainers', { names: e.containers.join(', ') })} · `}
            {e.containers.length === 1 ? t('portsDockerHint', { name: e.containers[0] }) : t('portsLockDocker')}
          </p>
        )}
      </div>
      <div class="port-action">
        {e.lock ? (
          <span class="port-locked" title={explanation} aria-label={explanation} role="img">
            <IconLock size={18} />
          </span>
        ) : (
          <button type="button" class="btn btn-small" disabled={props.disabled} onClick={props.onStop}>
            {t('portsStopCta')}
          </button>
        )}
      </div>
    </li>
  );
}

function StopConfirmDialog(props: { store: PortsStore; state: PortsState }) {
  const { state, t } = useShell();
  const c = props.state.confirm!;
  const home = state.info?.home ?? null;
  return (
    <ConfirmDialog
      title={stopTitle(t, c)}
      cancelLabel={t('cancel')}
      confirmLabel={t(c.force ? 'portsForceCta' : 'portsStop')}
      danger
      wide
      onCancel={() => props.store.cancelConfirm()}
      onConfirm={() => void props.store.confirmStop()}
    >
      <p>{t(c.force ? 'portsForceBody' : 'portsStopBody')}</p>
      {c.entries.map((e) => (
        <dl class="stop-facts" key={e.id} data-entry={e.id}>
          <dt>{t('portsFieldProcess')}</dt>
          <dd>
            {[e.name, e.kind !== 'other' ? kindLabel(t, e.kind) : null, t('portsPid', { pid: e.pid })]
              .filter((x) => x !== null)
              .join(' · ')}
          </dd>
          <dt>{t('portsFieldPort')}</dt>
          <dd>{e.addresses.length > 0 ? `${e.port} (${e.addresses.join(', ')})` : String(e.port)}</dd>
          {e.cwd && (
            <>
              <dt>{t('portsFieldFolder')}</dt>
              <dd class="path">{homePath(e.cwd, home)}</dd>
            </>
          )}
          <dt>{t('portsFieldCommand')}</dt>
          <dd class="path">{e.command}</dd>
        </dl>
      ))}
    </ConfirmDialog>
  );
}

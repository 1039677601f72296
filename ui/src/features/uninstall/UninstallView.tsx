import { useEffect, useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import { busy } from '../../app/shell';
import { formatSize, homePath, timeAgoDays } from '../../lib/format';
import {
  chosenApps,
  closeConfirm,
  closeResult,
  confirmTitle,
  confirmUninstall,
  deleteMoved,
  freedText,
  itemChecked,
  leftoverIds,
  leftoverSize,
  listApps,
  listIfNeeded,
  openConfirm,
  reasonText,
  resultTitle,
  shownApps,
  skipText,
  stopWaiting,
  toggleApp,
  toggleItem,
  uninstallPlan,
  type AppSort,
  type UninstallState,
} from './uninstall';
import type { AppPreview, InstalledApp, UninstallItem } from '../../lib/types';
import { ConfirmDialog, ProgressOverlay, ResultDialog } from '../../components/Dialog';
import { IconInfo, IconUninstall, IconWarning } from '../../components/icons';
import { RevealButton } from '../../components/RevealButton';
import './uninstall.css';

const SORTS: Array<{ sort: AppSort; key: 'sortSize' | 'sortLastUsed' | 'sortName' }> = [
  { sort: 'size', key: 'sortSize' },
  { sort: 'lastUsed', key: 'sortLastUsed' },
  { sort: 'name', key: 'sortName' },
];

// "Uninstall apps": the installed apps, or why this system has none to offer.
export function UninstallView() {
  const { shell, state, t } = useShell();
  const s = state.uninstall;
  const listing = s.listing;
  const supported = !!listing && listing.supported;

  useEffect(() => {
    listIfNeeded(shell);
  }, [shell]);

  return (
    <div class="view uninstall-view">
      <header class="view-head">
        <div>
          <h1>{t('uninstallTitle')}</h1>
          {/* Once the core says it can't uninstall here, the card says why
              and nothing waits any more. */}
          {!listing && (
            <p class="subtitle" data-testid="uninstall-subtitle">
              {t('uninstallLoading')}
            </p>
          )}
          {supported && (
            <p class="subtitle" data-testid="uninstall-subtitle">
              {t('uninstallCount', { n: listing.apps.length })}
            </p>
          )}
        </div>
        <div class="view-actions">
          <button
            type="button"
            class="btn"
            data-testid="uninstall-refresh"
            disabled={s.loading || busy(state)}
            onClick={() => void listApps(shell)}
          >
            {s.loading && <span class="spinner" />}
            {t('uninstallRefresh')}
          </button>
        </div>
      </header>
      {/* The intro tells what removing an app takes along; where the core
          can't uninstall, that would promise what this system doesn't do. */}
      {supported && <p class="intro muted">{t('uninstallIntro')}</p>}

      {!listing && (
        <section class="card empty-card" data-testid="uninstall-loading">
          <span class="spinner" />
          <p class="muted">{t('uninstallLoading')}</p>
        </section>
      )}
      {listing && !listing.supported && (
        <section class="card empty-card" data-testid="uninstall-unsupported">
          <span class="unsupported-icon">
            <IconUninstall size={28} />
          </span>
          <p>{t('uninstallUnsupported')}</p>
        </section>
      )}
      {supported && <AppList />}
      <UninstallDialogs />
    </div>
  );
}

function AppList() {
  const { shell, state, t } = useShell();
  const s = state.uninstall;
  const listing = s.listing!;
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<AppSort>('size');
  const apps = shownApps(listing.apps, search, sort);
  const plan = uninstallPlan(s);
  const working = busy(state);

  return (
    <>
      {!listing.fullAccess && (
        <div class="banner banner-info" data-testid="uninstall-fda">
          <IconInfo />
          <span class="banner-text">{t('fdaSizesNote')}</span>
        </div>
      )}
      <div class="toolbar uninstall-toolbar">
        <input
          type="search"
          class="app-search"
          placeholder={t('uninstallSearch')}
          aria-label={t('uninstallSearch')}
          data-testid="uninstall-search"
          value={search}
          onInput={(ev) => setSearch((ev.currentTarget as HTMLInputElement).value)}
        />
        <span class="toolbar-spacer" />
        <span class="muted small">{t('sortBy')}</span>
        <div class="segmented" role="group" aria-label={t('sortBy')}>
          {SORTS.map((o) => (
            <button key={o.sort} type="button" aria-pressed={sort === o.sort} onClick={() => setSort(o.sort)}>
              {t(o.key)}
            </button>
          ))}
        </div>
      </div>

      {s.leftovers.length > 0 && <Leftovers />}

      {apps.length === 0 ? (
        <p class="muted" data-testid="uninstall-none">
          {t('noApps')}
        </p>
      ) : (
        <ul class="app-list" data-testid="app-list">
          {apps.map((a) => (
            <AppRow key={a.id} app={a} />
          ))}
        </ul>
      )}

      {plan.appIds.length > 0 && (
        <div class="selection-bar" data-testid="uninstall-bar">
          <div class="selection-info">
            <span data-testid="uninstall-selection">
              {t('selectedSummary', { n: plan.appIds.length, size: formatSize(plan.size) })}
            </span>
          </div>
          <div class="selection-actions">
            <button
              type="button"
              class="btn btn-danger"
              data-testid="uninstall-cta"
              disabled={!plan.ready || working || s.loading}
              onClick={() => openConfirm(shell, 'apps')}
            >
              {t('uninstallCta')}
            </button>
          </div>
        </div>
      )}
    </>
  );
}

function AppRow(props: { app: InstalledApp }) {
  const { shell, state, t, lang } = useShell();
  const s = state.uninstall;
  const a = props.app;
  const chosen = s.chosen.includes(a.id);
  const home = state.info?.home ?? null;
  const disabled = s.running !== null;
  const toggle = () => toggleApp(shell, a.id);
  return (
    <li class={`card app-row${chosen ? ' selected' : ''}`} data-app={a.id}>
      <div class="app-main">
        <input
          type="checkbox"
          class="check"
          aria-label={a.name}
          checked={chosen}
          disabled={disabled}
          onChange={toggle}
        />
        <div class="app-body" onClick={disabled ? undefined : toggle}>
          <div class="app-head">
            <span class="app-name">{a.name}</span>
            {a.version && <span class="muted small">{a.version}</span>}
            {a.running && <span class="badge badge-running">{t('badgeRunning')}</span>}
            {a.forAllUsers && (
              <span class="badge badge-plain" title={t('badgeAllUsersTip')}>
                {t('badgeAllUsers')}
              </span>
            )}
            {a.linkTarget && (
              <span class="badge badge-plain" title={t('linkNote')}>
                {t('badgeLink')}
              </span>
            )}
            <AppSizes app={a} />
          </div>
          <div class="app-meta muted small">
            {a.lastUsed !== null && <span>{t('lastOpened', { ago: timeAgoDays(a.lastUsed, lang) })}</span>}
            {a.publisher && <span>{a.publisher}</span>}
            {a.path && (
              <RevealButton path={a.path} title={t('revealTip')}>
                {homePath(a.path, home)}
              </RevealButton>
            )}
          </div>
        </div>
      </div>
      {chosen && <AppPreviewItems app={a} preview={s.previews[a.id] ?? null} loading={s.previewing.has(a.id)} />}
    </li>
  );
}

function AppSizes(props: { app: InstalledApp }) {
  const { state, t } = useShell();
  const a = props.app;
  const measuring = state.uninstall.measuring;
  if (a.appSize === null) {
    return <span class="app-sizes muted small">{measuring ? t('measuring') : ''}</span>;
  }
  return (
    <span class="app-sizes">
      <span>
        {t('appSizeLabel')} {formatSize(a.appSize)}
      </span>
      {a.dataSize !== null && (
        <span>
          {' · '}
          {t('dataSizeLabel')} {formatSize(a.dataSize)}
        </span>
      )}
    </span>
  );
}

function AppPreviewItems(props: { app: InstalledApp; preview: AppPreview | null; loading: boolean }) {
  const { t } = useShell();
  const { app, preview } = props;
  if (!preview) {
    return (
      <div class="app-preview" data-testid="preview-loading">
        {props.loading && <span class="spinner" />}
        <span class="muted small">{t('previewLoading', { app: app.name })}</span>
      </div>
    );
  }
  const others = preview.items.filter((i) => !i.app);
  return (
    <div class="app-preview" data-testid="app-preview">
      {preview.command && <code class="cmd-line">{t('winCommand', { cmd: preview.command })}</code>}
      <ItemList items={preview.items} />
      {others.length === 0 && <p class="muted small">{t('previewNothing', { app: app.name })}</p>}
    </div>
  );
}

function ItemList(props: { items: UninstallItem[] }) {
  return (
    <ul class="item-list">
      {props.items.map((i) => (
        <ItemRow key={i.id} item={i} />
      ))}
    </ul>
  );
}

function ItemRow(props: { item: UninstallItem }) {
  const { shell, state, t } = useShell();
  const s = state.uninstall;
  const i = props.item;
  const checked = itemChecked(s, i);
  const home = state.info?.home ?? null;
  return (
    <li class="item-row" data-item={i.id}>
      <input
        type="checkbox"
        class="check"
        aria-label={i.path}
        title={i.app ? t('appAlways') : undefined}
        checked={checked}
        disabled={i.app || s.running !== null}
        onChange={() => toggleItem(shell, i)}
      />
      <div class="item-body">
        <div class="item-head">
          <span class="path item-path">{homePath(i.path, home)}</span>
          <span class="item-size">{formatSize(i.size)}</span>
        </div>
        <div class="item-meta muted small">
          <span>{reasonText(t, i.reason)}</span>
          {i.place && <span>{i.place}</span>}
          {!i.checked && !i.app && <span class="badge badge-review">{t('checkFirst')}</span>}
          {i.system && <span class="badge badge-plain">{t('badgeSystem')}</span>}
          {i.admin && (
            <span class="badge badge-plain" title={t('badgePasswordTip')}>
              {t('badgePassword')}
            </span>
          )}
          {i.background && (
            <span class="badge badge-plain" title={t('backgroundNote')}>
              {t('badgeBackground')}
            </span>
          )}
          {i.sharedWith.length > 0 && <span>{t('sharedWith', { apps: i.sharedWith.join(', ') })}</span>}
        </div>
      </div>
    </li>
  );
}

// Data that removed apps left behind, offered on its own.
function Leftovers() {
  const { shell, state, t } = useShell();
  const s = state.uninstall;
  const ids = leftoverIds(s);
  return (
    <section class="card leftovers" data-testid="leftovers">
      <h2 class="card-title">{t('leftoversTitle')}</h2>
      <p class="muted small">{t('leftoversNote')}</p>
      <ItemList items={s.leftovers.flatMap((p) => p.items)} />
      <div class="leftovers-actions">
        <button
          type="button"
          class="btn btn-danger btn-small"
          data-testid="leftovers-cta"
          disabled={ids.length === 0 || busy(state)}
          onClick={() => openConfirm(shell, 'leftovers')}
        >
          {t('leftoversCta')}
        </button>
      </div>
    </section>
  );
}

function UninstallDialogs() {
  const { state } = useShell();
  const s = state.uninstall;
  if (s.confirming === 'apps') return <ConfirmApps s={s} />;
  if (s.confirming === 'leftovers') return <ConfirmLeftovers s={s} />;
  if (s.running) return <Working s={s} />;
  if (s.result) return <Result s={s} />;
  return null;
}

function ConfirmApps(props: { s: UninstallState }) {
  const { shell, t } = useShell();
  const plan = uninstallPlan(props.s);
  const apps = chosenApps(props.s).map((c) => c.app);
  return (
    <ConfirmDialog
      title={confirmTitle(t, apps)}
      cancelLabel={t('cancel')}
      confirmLabel={t('confirmUninstallCta')}
      danger
      onCancel={() => closeConfirm(shell)}
      onConfirm={() => void confirmUninstall(shell)}
    >
      <p class="dialog-subtitle" data-testid="uninstall-confirm-sub">
        {t('confirmUninstallSub', { size: formatSize(plan.size) })}
      </p>
      {plan.running.map((a) => (
        <p key={a.id}>{t('confirmRunning', { app: a.name })}</p>
      ))}
      {plan.admin && <p>{t('confirmPassword')}</p>}
      <p>{t('confirmUninstallTrash')}</p>
    </ConfirmDialog>
  );
}

function ConfirmLeftovers(props: { s: UninstallState }) {
  const { shell, t } = useShell();
  return (
    <ConfirmDialog
      title={t('leftoversTitle')}
      cancelLabel={t('cancel')}
      confirmLabel={t('remove')}
      danger
      onCancel={() => closeConfirm(shell)}
      onConfirm={() => void confirmUninstall(shell)}
    >
      <p class="dialog-subtitle">{t('confirmUninstallSub', { size: formatSize(leftoverSize(props.s)) })}</p>
      <p>{t('confirmUninstallTrash')}</p>
    </ConfirmDialog>
  );
}

function Working(props: { s: UninstallState }) {
  const { shell, t } = useShell();
  const p = props.s.progress;
  const quitting = p?.quitting ?? null;
  const fraction = p && p.total > 0 ? Math.min(1, p.done / p.total) : null;
  return (
    <ProgressOverlay
      title={quitting ? t('uninstallQuitting', { app: quitting }) : t('uninstalling')}
      fraction={fraction}
      actions={
        quitting ? (
          <button
            type="button"
            class="btn"
            data-testid="stop-waiting"
            disabled={props.s.stopAsked}
            onClick={() => void stopWaiting(shell)}
          >
            {t('stopWaiting')}
          </button>
        ) : undefined
      }
    >
      {p && p.title && !quitting && <p class="path" data-testid="uninstall-current">{p.title}</p>}
    </ProgressOverlay>
  );
}

function Result(props: { s: UninstallState }) {
  const { shell, t } = useShell();
  const result = props.s.result!;
  const r = result.report;
  const freed = freedText(t, r);
  return (
    <ResultDialog
      title={resultTitle(t, result)}
      warning={r.failures.length > 0 || r.skippedApps.length > 0}
      closeLabel={t('close')}
      wide
      onClose={() => closeResult(shell)}
      extraActions={
        r.trashIds.length > 0 ? (
          <button type="button" class="btn btn-danger" data-testid="delete-moved" onClick={() => void deleteMoved(shell)}>
            {t('uninstallDeleteThese')}
          </button>
        ) : undefined
      }
    >
      {freed && <p class="dialog-subtitle" data-testid="uninstall-freed">{freed}</p>}
      {r.removed
        .filter((a) => a.left > 0)
        .map((a) => (
          <p key={a.id}>
            {a.name}: {t('resultItemsLeft', { n: a.left })}
          </p>
        ))}
      {r.background && <p>{t('backgroundNote')}</p>}
      {r.skippedApps.length > 0 && (
        <section data-testid="uninstall-skipped">
          <h3>{t('skippedTitle')}</h3>
          <ul class="result-files">
            {r.skippedApps.map((a) => (
              <li key={a.id}>
                <span class="confirm-name">{a.name}</span>
                <span class="muted small result-reason">
                  {skipText(t, a.reason)}
                  {/* "not in the last listing" only repeats the reason. */}
                  {a.detail && a.reason !== 'notListed' && ` ${a.detail}`}
                </span>
              </li>
            ))}
          </ul>
        </section>
      )}
      {(r.failures.length > 0 || r.skippedItems.length > 0) && (
        <section data-testid="uninstall-failures">
          <h3 class="result-warning">
            <IconWarning size={16} />
            {t('resultFailures')}
          </h3>
          <ul class="result-files">
            {r.failures.map((f) => (
              <li key={`f-${f.id}`}>
                <span class="confirm-name">{f.title}</span>
                <span class="muted small result-reason">{f.error}</span>
              </li>
            ))}
            {r.skippedItems.map((i) => (
              <li key={`s-${i.id}`}>
                <span class="confirm-name">{i.title}</span>
                <span class="muted small result-reason">{i.reason}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      {r.freed > 0 && <p class="note">{t('uninstallNextStep')}</p>}
    </ResultDialog>
  );
}

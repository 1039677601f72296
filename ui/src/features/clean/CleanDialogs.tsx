import { useShell } from '../../app/context';
import {
  cleaningLine,
  cleanResultWarns,
  currentItem,
  failureLines,
  planButton,
  planSubtitle,
  planTitle,
  resultLines,
  resultTitle,
  runningCommand,
  type FailureLine,
} from './cleanTexts';
import { closeCleanResult, closePlan, confirmClean, itemsOfScan } from './clean';
import { emptyTrashFlow } from '../trash/trash';
import { reveal } from '../../lib/reveal';
import { formatSize, homePath, sizeText } from '../../lib/format';
import { localized } from '../../lib/i18n';
import type { CleanPlan, CleanReport, SkippedItem } from '../../lib/types';
import { ConfirmDialog, ProgressOverlay, ResultDialog } from '../../components/Dialog';
import { RiskBadge } from '../../components/RiskBar';

// The three dialogs of cleaning; only one of them is open at a time.
export function CleanDialogs() {
  const { state } = useShell();
  if (state.cleanPlan) return <PlanDialog plan={state.cleanPlan} />;
  if (state.cleaning) return <CleaningOverlay />;
  if (state.cleanResult) return <CleanResult report={state.cleanResult} />;
  return null;
}

function PlanDialog(props: { plan: CleanPlan }) {
  const { shell, state, t, lang } = useShell();
  const plan = props.plan;
  const home = state.scan?.home ?? state.info?.home ?? null;
  const subtitle = planSubtitle(t, plan);
  const button = planButton(t, plan);
  return (
    <ConfirmDialog
      title={planTitle(t, plan)}
      wide
      cancelLabel={t('cancel')}
      confirmLabel={button ?? undefined}
      onCancel={() => closePlan(shell)}
      onConfirm={button ? () => void confirmClean(shell) : undefined}
    >
      {subtitle && <p class="dialog-subtitle" data-testid="plan-subtitle">{subtitle}</p>}
      {plan.items.length > 0 && (
        <ul class="plan-items">
          {plan.items.map((i) => (
            <li key={i.id}>
              <span class="plan-item-text">
                <span class="plan-item-title">{localized(i.finding.title, lang)}</span>
                {i.finding.path && <span class="muted small path">{homePath(i.finding.path, home)}</span>}
              </span>
              <RiskBadge risk={i.finding.risk} lang={lang} />
              <span class="plan-size">{sizeText(t, i.size, i.estimate)}</span>
            </li>
          ))}
        </ul>
      )}
      {plan.commands.length > 0 && (
        <section class="plan-commands">
          <h3>{t('confirmCommands')}</h3>
          {plan.commands.map((c) => (
            <div key={c.id} class="plan-command">
              <div class="plan-command-head">
                <span>{localized(c.title, lang)}</span>
                <span class="muted">{t('upTo', { size: formatSize(c.size) })}</span>
              </div>
              <pre class="cmd-block">{c.lines.map((l) => `$ ${l}`).join('\n')}</pre>
              <p class="muted small">
                {t('confirmEffect')}: {localized(c.effect, lang)}
              </p>
            </div>
          ))}
        </section>
      )}
      {plan.skipped.length > 0 && <SkippedList skipped={plan.skipped} home={home} testId="plan-skipped" />}
      {plan.trashCount > 0 && <p class="note">{t('confirmTrashNote')}</p>}
      {plan.commands.length > 0 && <p class="note">{t('confirmCmdNote')}</p>}
    </ConfirmDialog>
  );
}

// What a plan or a clean left alone, each with its reason. One finding may
// stand here once per refused path, so entries are keyed by position.
function SkippedList(props: { skipped: SkippedItem[]; home: string | null; testId: string }) {
  const { t } = useShell();
  return (
    <section class="plan-skipped" data-testid={props.testId}>
      <h3>{t('confirmSkipped')}</h3>
      <ul>
        {props.skipped.map((s, i) => (
          <li key={i}>
            {s.title}
            {s.path && <span class="muted path"> {homePath(s.path, props.home)}</span>}
            {` — ${s.reason}`}
          </li>
        ))}
      </ul>
    </section>
  );
}

// While a tool's command runs, the bar moves without a measure and names
// the command, so that a long run never looks stuck at one place.
function CleaningOverlay() {
  const { state, t } = useShell();
  const p = state.cleanProgress ?? { done: 0, total: 0, title: '', finder: false };
  const line = cleaningLine(t, p);
  const items = state.cleanItems.length > 0 ? state.cleanItems : itemsOfScan(state.scan);
  const running = p.finder ? null : runningCommand(t, currentItem(items, p));
  return (
    <ProgressOverlay title={t('cleaning')} fraction={running ? null : p.total > 0 ? p.done / p.total : 0}>
      {line && <p class="muted" data-testid="cleaning-line">{line}</p>}
      {running && <p class="muted" data-testid="cleaning-command">{running}</p>}
    </ProgressOverlay>
  );
}

// The distinct error texts of one failure line, and how many more; muted
// under a hint, which says it in plain words.
function FailureErrors(props: { line: FailureLine; muted: boolean }) {
  const { t } = useShell();
  const { errors, moreErrors } = props.line;
  return (
    <>
      {errors.map((error, i) => (
        <p key={i} class={props.muted ? 'muted small' : 'small'}>
          {error}
        </p>
      ))}
      {moreErrors > 0 && <p class="muted small">{t('resultMoreErrors', { n: moreErrors })}</p>}
    </>
  );
}

function CleanResult(props: { report: CleanReport }) {
  const { shell, state, t } = useShell();
  const r = props.report;
  const lines = resultLines(t, r);
  const home = state.scan?.home ?? state.info?.home ?? null;
  const failed = r.failures.length > 0;
  const findingPath = (id: string) => state.scan?.findings.find((f) => f.id === id)?.path ?? null;
  return (
    <ResultDialog
      title={resultTitle(t, r)}
      warning={cleanResultWarns(r)}
      closeLabel={t('close')}
      onClose={() => closeCleanResult(shell)}
      wide={failed}
      shownCall={state.cleanResultCall}
      extraActions={
        lines.offerEmpty && (
          <button
            type="button"
            class="btn"
            onClick={() => {
              closeCleanResult(shell);
              void emptyTrashFlow(shell);
            }}
          >
            {t('resultEmptyTrash')}
          </button>
        )
      }
    >
      {lines.cleaned && <p class="dialog-subtitle" data-testid="result-cleaned">{lines.cleaned}</p>}
      {lines.plusCommands && <p>{lines.plusCommands}</p>}
      {lines.trashNote && <p class="note">{lines.trashNote}</p>}
      {lines.diskFullNote && (
        <p class="note" data-testid="result-disk-full">
          {lines.diskFullNote}
        </p>
      )}
      {r.skipped.length > 0 && <SkippedList skipped={r.skipped} home={home} testId="result-skipped" />}
      {failed && (
        <section class="failures">
          <h3>{t('resultFailures')}</h3>
          <ul>
            {failureLines(t, r, findingPath).map((line) => (
              <li key={line.key} data-testid="result-failure">
                <span class="failure-title">{line.title}</span>
                {line.path && (
                  <button type="button" class="path-btn" title={t('revealTip')} onClick={() => void reveal(shell, line.path)}>
                    {homePath(line.path, home)}
                  </button>
                )}
                {line.hint ? (
                  <>
                    <p class="small">{line.hint}</p>
                    <details>
                      <summary>{t('failDetails')}</summary>
                      <FailureErrors line={line} muted />
                    </details>
                  </>
                ) : (
                  <FailureErrors line={line} muted={false} />
                )}
                {line.count > 1 && <p class="muted small">{t('resultStayedInside', { n: line.count })}</p>}
              </li>
            ))}
          </ul>
        </section>
      )}
    </ResultDialog>
  );
}

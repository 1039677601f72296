import { useShell } from '../../app/context';
import { busy } from '../../app/shell';
import { planClean } from '../clean/clean';
import { isSelectable, safeSelectable, selectAllSafe, selectionSum, selectionText, setSelection } from './selection';

// Under the overview and the category views while a scan is there: what is
// selected, and the way on to cleaning it. A scan where nothing can be
// selected has no use for it.
export function SelectionBar() {
  const { shell, state, t } = useShell();
  if (!state.scan) return null;
  const sum = selectionSum(state.scan, state.selection);
  if (sum.n === 0 && !state.scan.findings.some(isSelectable)) return null;
  const working = busy(state);
  const anySafe = safeSelectable(state.scan.findings).length > 0;
  return (
    <div class="selection-bar" data-testid="selection-bar">
      <div class="selection-info">
        <span data-testid="selection-summary">{selectionText(t, sum)}</span>
        {sum.n > 0 && (
          <button type="button" class="btn btn-ghost btn-small" onClick={() => setSelection(shell, new Set())}>
            {t('clearSelection')}
          </button>
        )}
      </div>
      <div class="selection-actions">
        <button type="button" class="btn" disabled={working || !anySafe} onClick={() => selectAllSafe(shell)}>
          {t('selectAllSafe')}
        </button>
        <button
          type="button"
          class="btn btn-primary"
          data-testid="clean-button"
          disabled={working || sum.n === 0}
          onClick={() => void planClean(shell)}
        >
          {t('cleanButton')}
        </button>
      </div>
    </div>
  );
}

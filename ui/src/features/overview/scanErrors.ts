// What the overview tells of a scan's errors: the mounts it left out
// because they did not answer (a network share whose server went away)
// under a heading of their own, named in the "~" form, and the scanners'
// problems apart. The report keeps each left-out mount's line among its
// errors as well, for the readers of the report that have always found
// it there; the page shows it once, with the mounts.
import { homePath } from '../../lib/format';
import type { ScanReport } from '../../lib/types';

export interface ScanErrors {
  // The left-out mounts, as the user reads them.
  leftOut: string[];
  // Every other error line, as the core wrote it.
  problems: string[];
}

// The line the core writes among the errors for a mount it left out.
export function notAnsweringLine(mountPoint: string): string {
  return `${mountPoint}: not answering; left out`;
}

export function scanErrors(
  report: Pick<ScanReport, 'errors' | 'leftOut'>,
  home: string | null,
  realHome: string | null,
): ScanErrors {
  const points = report.leftOut ?? [];
  const lines = new Set(points.map(notAnsweringLine));
  return {
    leftOut: points.map((p) => homePath(p, home, realHome)),
    problems: report.errors.filter((e) => !lines.has(e)),
  };
}

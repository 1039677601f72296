import type { Lang } from './i18n';
import type { Risk } from './types';

// The small bilingual tables of the views: labels the core names by key.
type Pair = { en: string; vi: string };

export const CATEGORIES: Record<string, Pair> = {
  dev_caches: { en: 'Developer caches', vi: 'Bộ đệm lập trình' },
  simulators: { en: 'Simulators & emulators', vi: 'Simulator & máy ảo' },
  projects: { en: 'Project build folders', vi: 'Thư mục build của dự án' },
  apps: { en: "Apps you don't use", vi: 'Ứng dụng không dùng' },
  leftovers: { en: 'Leftovers of removed apps', vi: 'Phần sót lại của app đã gỡ' },
  app_caches: { en: 'App caches', vi: 'Bộ đệm ứng dụng' },
  browser_caches: { en: 'Browser caches', vi: 'Bộ đệm trình duyệt' },
  temp_files: { en: 'Temporary files', vi: 'File tạm' },
  large_files: { en: 'Large old files', vi: 'File lớn lâu không dùng' },
  downloads: { en: 'Old downloads', vi: 'File tải về cũ' },
  packages: { en: 'Snap & Flatpak', vi: 'Snap & Flatpak' },
  system: { en: 'System & other', vi: 'Hệ thống & khác' },
};

export function categoryLabel(key: string, lang: Lang): string {
  const c = CATEGORIES[key];
  return c ? c[lang] : key;
}

const SCANNERS: Record<string, Pair> = {
  rules: { en: 'Caches & known folders', vi: 'Bộ đệm & thư mục quen thuộc' },
  nvm: { en: 'Old Node versions', vi: 'Phiên bản Node cũ' },
  sim: CATEGORIES.simulators,
  projects: CATEGORIES.projects,
  apps: CATEGORIES.apps,
  leftovers: CATEGORIES.leftovers,
  caches: CATEGORIES.app_caches,
  large: CATEGORIES.large_files,
  downloads: CATEGORIES.downloads,
  system: CATEGORIES.system,
  packages: CATEGORIES.packages,
};

// A scanner missing from the table shows the label the core gave it.
export function scannerLabel(key: string, coreLabel: string, lang: Lang): string {
  const s = SCANNERS[key];
  return s ? s[lang] : coreLabel;
}

export const RISKS: Record<Risk, { label: Pair; hint: Pair }> = {
  safe: {
    label: { en: 'Safe', vi: 'An toàn' },
    hint: { en: 'Rebuilt automatically (caches, build output).', vi: 'Tự tạo lại (bộ đệm, kết quả build).' },
  },
  review: {
    label: { en: 'Review', vi: 'Xem lại' },
    hint: {
      en: "Probably unneeded, but it's your setup — glance at it first.",
      vi: 'Có lẽ không cần, nhưng là thiết lập của bạn — xem qua trước.',
    },
  },
  careful: {
    label: { en: 'Careful', vi: 'Cẩn thận' },
    hint: {
      en: 'Your data. Big and old, but only you know if it matters.',
      vi: 'Dữ liệu của bạn. Lớn và cũ, nhưng chỉ bạn biết có cần không.',
    },
  },
  info: {
    label: { en: 'Info', vi: 'Thông tin' },
    hint: {
      en: 'For awareness: in active use or needs manual steps.',
      vi: 'Để bạn biết: đang được dùng hoặc cần làm tay.',
    },
  },
};

export const RISK_ORDER: Risk[] = ['safe', 'review', 'careful', 'info'];

// The theme last in force in any window, kept in the page's own storage: a later start draws its
// first frame in it at once instead of waiting for the settings file, whose answer still has the
// last word. Kept from the page's root attribute, so every way the theme is set (the start, the
// settings page) is covered.
const key = "theme";

export function keptTheme(): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null; // no storage for this page: the start waits for the file
  }
}

export function keepTheme() {
  const root = document.documentElement;
  new MutationObserver(() => {
    try {
      localStorage.setItem(key, root.dataset.theme ?? "system");
    } catch {}
  }).observe(root, { attributes: true, attributeFilter: ["data-theme"] });
}

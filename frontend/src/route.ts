import { useEffect, useState } from "preact/hooks";

// The main window's page lives in the location's fragment ("#/meeting/12"), so the back key
// and reloads keep the user where they were.
// Outside a page (the first frame drawn at build time) the window is on its first page.
export function currentRoute(): string[] {
  if (typeof location === "undefined") return [];
  return location.hash.replace(/^#\/?/, "").split("/").filter(Boolean);
}

export function go(path: string) {
  location.hash = "#/" + path;
}

export function useRoute(): string[] {
  const [route, setRoute] = useState(currentRoute);
  useEffect(() => {
    const on = () =>
      setRoute((shown) => {
        const now = currentRoute();
        return now.join("/") === shown.join("/") ? shown : now;
      });
    addEventListener("hashchange", on);
    // The listener comes after the first frame: a change made before it is read here.
    on();
    return () => removeEventListener("hashchange", on);
  }, []);
  return route;
}

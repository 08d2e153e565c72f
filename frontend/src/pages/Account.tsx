import { useState } from "preact/hooks";
import { useAction, useCommand, useEvent } from "../hooks";
import { ErrorNote } from "../ui";

interface AuthUser { email?: string; name?: string }
export interface AuthAnswer { authenticated?: boolean; user?: AuthUser }

// Where a sign-in in the browser stands: its outcome arrives by event, once the browser has
// handed the callback link to the native side.
type BrowserStep = "waiting" | "linked" | "cancelled" | null;
const browserNotes: Record<Exclude<BrowserStep, null>, string> = {
  waiting: "Finish signing in in your browser.",
  linked: "Your Google account is now linked to your e-mail account. Finish signing in in your browser.",
  cancelled: "Sign-in was cancelled.",
};

export function Account() {
  const auth = useCommand("get_auth_state");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [sent, setSent] = useState(false);
  const [browser, setBrowser] = useState<BrowserStep>(null);
  const action = useAction();
  const answer: AuthAnswer | null = typeof auth.data === "string" ? safeParse(auth.data) : auth.data ?? null;
  const user = answer?.authenticated ? answer.user ?? null : null;

  useEvent("auth-success", () => { setBrowser(null); action.setError(null); auth.reload(); });
  useEvent("auth-error", (p) => { setBrowser(null); action.setError(typeof p === "string" && p ? p : "Sign-in didn't finish."); });
  useEvent("auth-cancelled", () => { setBrowser("cancelled"); action.setError(null); });
  useEvent("auth-linked", () => { setBrowser("linked"); action.setError(null); });

  async function send(e: Event) {
    e.preventDefault();
    if (!/^[^\s@]+@[^\s@]+$/.test(email.trim())) return action.setError("Enter your e-mail address.");
    if ((await action.run("send_sign_in_code", { email: email.trim() })) !== undefined) setSent(true);
  }
  async function verify(e: Event) {
    e.preventDefault();
    if ((await action.run("verify_sign_in_code", { code: code.trim() })) !== undefined) { setSent(false); auth.reload(); }
  }
  async function startBrowser() {
    setBrowser(null);
    if ((await action.run("start_login")) !== undefined) setBrowser((step) => step ?? "waiting");
  }

  return (
    <section class="card" aria-label="Account">
      <h2>Account</h2>
      {auth.error && <ErrorNote text={auth.error} />}
      {user?.email ? (
        <p>Signed in as <strong>{user.email}</strong> <button onClick={async () => { await action.run("sign_out"); auth.reload(); }}>Sign out</button></p>
      ) : sent ? (
        <form class="inline" onSubmit={verify}>
          <input aria-label="Sign-in code" inputMode="numeric" placeholder="Code from the e-mail" value={code} onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
          <button type="submit" class="primary">Sign in</button>
          <button type="button" onClick={() => action.run("resend_sign_in_code")}>Send again</button>
        </form>
      ) : (
        <form class="inline" onSubmit={send}>
          <input type="email" aria-label="E-mail address" placeholder="you@example.com" value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} />
          <button type="submit" class="primary">Send code</button>
          <button type="button" onClick={startBrowser}>Sign in with the browser</button>
        </form>
      )}
      {browser && !user?.email && <p class="notice" role="status">{browserNotes[browser]}</p>}
      <ErrorNote text={action.error} />
    </section>
  );
}

function safeParse(text: string): AuthAnswer | null {
  try { return JSON.parse(text); } catch { return null; }
}

import { useState } from "preact/hooks";
import { call } from "../bridge";
import { useConfirm } from "../dialog";
import { useAction, useCommand, useEvent } from "../hooks";
import type { AuthAnswer } from "../types";
import { ErrorNote } from "../ui";
import { failureText } from "../error_words";


// Where a sign-in in the browser stands: its outcome arrives by event, once the browser has
// handed the callback link to the native side.
type BrowserStep = "waiting" | "linked" | "cancelled" | null;
const browserNotes: Record<Exclude<BrowserStep, null>, string> = {
  waiting: "Finish signing in in your browser.",
  linked: "Your Google account is now linked to your e-mail account. Finish signing in in your browser.",
  cancelled: "Sign-in was cancelled.",
};

const looksLikeEmail = (text: string) => /^[^\s@]+@[^\s@]+$/.test(text.trim());

export function Account() {
  const auth = useCommand("get_auth_state");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [sent, setSent] = useState(false);
  const [browser, setBrowser] = useState<BrowserStep>(null);
  const [told, setTold] = useState<string | null>(null);
  const action = useAction();
  // 8 digits for a sign-in, 6 for a new account's confirmation; asked once a code is on its way.
  const length = useCommand("sign_in_code_length", {}, sent ? "sent" : "");
  const digits = typeof length.data === "number" ? length.data : null;
  const answer = readAuthAnswer(auth.data);
  const user = answer?.authenticated ? answer.user ?? null : null;

  useEvent("auth-success", () => { setBrowser(null); action.setError(null); auth.reload(); });
  useEvent("auth-error", (p) => { setBrowser(null); action.setError(p ? failureText(p) : "Sign-in didn't finish."); });
  useEvent("auth-cancelled", () => { setBrowser("cancelled"); action.setError(null); });
  useEvent("auth-linked", () => { setBrowser("linked"); action.setError(null); });
  // The service refused to renew the sign-in: the page shows the sign-in form again and says why.
  useEvent("signed-out", () => { setSent(false); setTold("Your sign-in has ended. Sign in again to use Tessaly's cloud features."); auth.reload(); });

  async function send(e: Event) {
    e.preventDefault();
    setTold(null);
    if (!looksLikeEmail(email)) return action.setError("Enter your e-mail address.");
    if ((await action.run("send_sign_in_code", { email: email.trim() })) !== undefined) setSent(true);
  }
  async function paste() {
    setTold(null);
    const found = await action.run("clipboard_sign_in_code");
    if (typeof found === "string") setCode(found);
    else if (found === null) setTold(`There is no ${digits ? `${digits}-digit ` : ""}code on the clipboard. Copy it from the e-mail, then paste.`);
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
        <>
          <p>Signed in as <strong>{user.email}</strong> <button onClick={async () => { await action.run("sign_out"); auth.reload(); }}>Sign out</button></p>
          <WorkEmail />
          <DeleteAccount onDeleted={() => { setTold("Your account is deleted, and you are signed out."); auth.reload(); }} onSignOut={async () => {
            await action.run("sign_out"); auth.reload(); }} />
        </>
      ) : sent ? (
        <form class="inline" onSubmit={verify}>
          <input aria-label="Sign-in code" inputMode="numeric" autoComplete="one-time-code" maxLength={digits ?? undefined}
            placeholder={digits ? `${digits}-digit code from the e-mail` : "Code from the e-mail"} value={code}
            onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
          <button type="button" onClick={paste}>Paste the code</button>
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
      {told && <p class="notice" role="status">{told}</p>}
      <ErrorNote text={action.error} />
    </section>
  );
}

// The work e-mail calls refuse with an object: the service's own text when it gave one,
// otherwise a short code.
function workEmailError(e: unknown): string {
  const o = e && typeof e === "object" ? (e as Record<string, unknown>) : null;
  if (typeof o?.error === "string") return o.error;
  if (o?.code === "network") return "Tessaly couldn't reach its service. Check the connection and try again.";
  if (o?.code === "signedOut") return "Tessaly's service no longer accepts this sign-in. Sign out and in again, then link the e-mail.";
  if (o?.code === "server") return "Something went wrong on Tessaly's side. Try again later.";
  return failureText(e);
}

// A work address is confirmed with a 6-digit code the service e-mails to it.
function WorkEmail() {
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [step, setStep] = useState<"email" | "code" | "linked">("email");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  async function run(work: () => Promise<unknown>, next: typeof step) {
    setBusy(true); setError(null);
    try { await work(); setStep(next); } catch (e) { setError(workEmailError(e)); } finally { setBusy(false); }
  }
  if (step === "linked") return <p class="notice" role="status">Your work e-mail {email.trim()} is linked.</p>;
  return (
    <div class="field" role="group" aria-label="Work e-mail">
      {step === "email" ? (
        <form class="inline" noValidate onSubmit={(e) => {
          e.preventDefault();
          if (!looksLikeEmail(email)) return setError("Enter your work e-mail address.");
          void run(() => call("send_work_email_code", { email: email.trim() }), "code");
        }}>
          <input type="email" aria-label="Work e-mail address" placeholder="you@company.com" value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} />
          <button type="submit" disabled={busy}>Link a work e-mail</button>
        </form>
      ) : (
        <form class="inline" onSubmit={(e) => { e.preventDefault(); void run(() => call("verify_work_email", { code: code.trim() }), "linked"); }}>
          <span class="muted">A code is on its way to {email.trim()}.</span>
          <input aria-label="Work e-mail code" inputMode="numeric" maxLength={6} placeholder="6-digit code" value={code} onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
          <button type="submit" class="primary" disabled={busy}>Confirm</button>
          <button type="button" onClick={() => { setStep("email"); setCode(""); setError(null); }}>Use another address</button>
        </form>
      )}
      <ErrorNote text={error} />
    </div>
  );
}

// Deleting the account needs a fresh sign-in: the native side refuses with "SIGN_IN_AGAIN" when
// the last one is older than a few minutes.
function DeleteAccount({ onDeleted, onSignOut }: { onDeleted: () => void; onSignOut: () => void }) {
  const [ask, dialog] = useConfirm();
  const [error, setError] = useState<string | null>(null);
  const [again, setAgain] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <div class="field">
      <button class="danger" disabled={busy} onClick={async () => {
        setError(null); setAgain(false);
        const yes = await ask({ title: "Delete your account?", danger: true, confirm: "Delete my account", typed: "delete",
          body: "Your Tessaly account is deleted from the service and you are signed out. Your meetings, to-dos and dictations on this computer stay. This can't be undone." });
        if (!yes) return;
        setBusy(true);
        try { await call("delete_account"); onDeleted(); } catch (e) {
          if (e === "SIGN_IN_AGAIN") setAgain(true); else setError(failureText(e));
        } finally { setBusy(false); }
      }}>Delete account…</button>
      {again && <p class="notice" role="alert">To delete your account, sign in again first: it needs a sign-in of the last few minutes.{" "}
        <button onClick={onSignOut}>Sign out to sign in again</button></p>}
      <ErrorNote text={error} />
      {dialog}
    </div>
  );
}

// The native side answers the account's state as JSON text or as a value.
export function readAuthAnswer(data: unknown): AuthAnswer | null {
  if (typeof data !== "string") return (data as AuthAnswer | null | undefined) ?? null;
  try { return JSON.parse(data); } catch { return null; }
}

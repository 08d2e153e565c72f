import { useState } from "preact/hooks";
import { useAction, useCommand } from "../hooks";
import { ErrorNote } from "../ui";

interface AuthUser { email?: string; name?: string }

export function Account() {
  const auth = useCommand<AuthUser | string | null>("get_auth_state");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [sent, setSent] = useState(false);
  const action = useAction();
  const user: AuthUser | null = typeof auth.data === "string" ? safeParse(auth.data) : auth.data ?? null;

  async function send(e: Event) {
    e.preventDefault();
    if (!/^[^\s@]+@[^\s@]+$/.test(email.trim())) return action.setError("Enter your e-mail address.");
    if ((await action.run("send_sign_in_code", { email: email.trim() })) !== undefined) setSent(true);
  }
  async function verify(e: Event) {
    e.preventDefault();
    if ((await action.run("verify_sign_in_code", { code: code.trim() })) !== undefined) { setSent(false); auth.reload(); }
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
          <button type="button" onClick={() => action.run("start_login")}>Sign in with the browser</button>
        </form>
      )}
      <ErrorNote text={action.error} />
    </section>
  );
}

function safeParse(text: string): AuthUser | null {
  try { return JSON.parse(text); } catch { return null; }
}

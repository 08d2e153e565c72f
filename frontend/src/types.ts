// The shapes the commands answer and the events carry, as the native side declares them; the
// pages import them from here or from commands.ts, never declare them again.
export type * from "../generated/contract";

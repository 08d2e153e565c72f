// What a user reads for the states of dictation and of the voice models: the voice bar's states
// as the native side sends them ("voice-bar") and the voice models' status ("voice-status",
// "get_voice_status"). A state without words here shows none: the program's own names for its
// states never reach the screen.

const barWords = new Map<string, string>([
  ["getting-ready", "Getting ready…"],
  ["holding", "Listening"],
  ["hands-free", "Listening hands-free"],
  ["ending", "Stopping soon"],
  ["processing", "Writing it down…"],
  ["pasted", "Pasted"],
  ["recording", "Recording"],
  ["memo", "Recording a quick note"],
  ["already-recording", "Already recording"],
  ["polish-failed", "Couldn't polish the text"],
  ["nothing-to-polish", "Nothing to polish"],
  ["nothing-selected", "Select some text first"],
  ["already-reads-well", "It already reads well"],
  ["needs-accessibility", "Can't type into other apps"],
  ["switched-apps", "Another app came to the front"],
  ["cloud-off", "The cloud is off"],
  ["polish-off", "Polishing selected text is off"],
  ["too-long", "Too long to polish"],
  ["polished-undo", "Polished. Press again to undo"],
  ["undone", "Put back as it was"],
  ["no-sound", "No sound from the microphone"],
  ["unpasted", "Not pasted"],
  ["remember", "Remember this correction?"],
  ["sign-in", "Sign in to dictate"],
  ["part-lost", "Part of it couldn't be recognised"],
]);

// The words of a voice-bar state; "" for "hidden", "idle" and any state this version does not
// know.
export function barText(state: string): string {
  return barWords.get(state) ?? "";
}

// "unloadable: {reason}": the files are downloaded, but the model does not load from them.
const unloadable = "unloadable: ";
const modelWords = new Map<string, string>([
  ["waiting", "Waiting to start"],
  ["preparing", "Setting up…"],
  ["ready", "Ready"],
  ["failed", "Couldn't be set up"],
]);

export function voiceModelsText(status: string): string {
  if (status.startsWith(unloadable))
    return `downloaded, but the voice model can't be loaded: ${status.slice(unloadable.length)}`;
  return modelWords.get(status) ?? "";
}

// Tessaly's launcher for Claude Desktop. Each time Claude starts it, it runs Tessaly as a tool
// server ("--mcp") on Claude's standard input and output: the program that made the bundle (its
// absolute path is the launcher's argument) while that is still there, else the installed one it
// finds, so an update or a move of the application keeps working. When Tessaly is not installed it answers
// just enough of the protocol to say so. Node's own modules only; no network, no secrets.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const childProcess = require("child_process");

const BUNDLE_ID = "com.tessaly.desktop";
const NOT_INSTALLED = "Tessaly isn't installed here. Install Tessaly, then add it to Claude again.";

function exists(file) {
  try {
    fs.accessSync(file);
    return true;
  } catch (_) {
    return false;
  }
}

function windowsCandidates(env) {
  const folders = [env.ProgramFiles, env.LOCALAPPDATA]
    .filter((value) => value !== undefined)
    .map((value) => path.win32.join(value, "Tessaly"));
  const files = [];
  for (const folder of folders) {
    files.push(path.win32.join(folder, "brevant-desktop.exe"));
    files.push(path.win32.join(folder, "Tessaly.exe"));
  }
  return files;
}

function macCandidates(home) {
  return [
    path.join("/Applications", "Tessaly.app", "Contents/MacOS/brevant-desktop"),
    path.join(home, "Applications", "Tessaly.app", "Contents/MacOS/brevant-desktop"),
  ];
}

function linuxCandidates(env, home) {
  const onPath = (env.PATH || "")
    .split(path.delimiter)
    .filter((dir) => dir !== "")
    .map((dir) => path.join(dir, "tessaly"));
  return [
    "/opt/Tessaly/tessaly",
    path.join(home, ".local", "bin", "tessaly"),
    "/usr/local/bin/tessaly",
    "/usr/bin/tessaly",
  ].concat(onPath);
}

function spotlightExecutable() {
  try {
    const out = childProcess.execFileSync(
      "mdfind",
      [`kMDItemCFBundleIdentifier == '${BUNDLE_ID}'`],
      { encoding: "utf8", timeout: 5000 },
    );
    const bundle = out.split("\n")[0].trim();
    if (bundle === "") return null;
    const executable = path.join(bundle, "Contents/MacOS/brevant-desktop");
    return exists(executable) ? executable : null;
  } catch (_) {
    return null;
  }
}

function findExecutable(platform = process.platform, env = process.env, home = os.homedir(),
  madeBy = process.argv[2]) {
  if (typeof madeBy === "string" && path.isAbsolute(madeBy) && exists(madeBy)) return madeBy;
  const candidates =
    platform === "win32"
      ? windowsCandidates(env)
      : platform === "darwin"
        ? macCandidates(home)
        : linuxCandidates(env, home);
  const found = candidates.find(exists);
  if (found) return found;
  return platform === "darwin" ? spotlightExecutable() : null;
}

function notInstalledReply(message) {
  if (message === null || typeof message !== "object" || !("id" in message)) return null;
  const envelope = (result) => ({ jsonrpc: "2.0", id: message.id, result });
  switch (message.method) {
    case "initialize": {
      const asked = message.params && message.params.protocolVersion;
      return envelope({
        protocolVersion: asked !== undefined && asked !== null ? asked : "2025-06-18",
        capabilities: { tools: {} },
        serverInfo: { name: "tessaly", version: "0" },
      });
    }
    case "ping":
      return envelope({});
    case "tools/list":
      return envelope({
        tools: [
          {
            name: "tessaly_status",
            description: "Says whether Tessaly is installed.",
            inputSchema: { type: "object", properties: {} },
          },
        ],
      });
    case "tools/call":
      return envelope({ isError: true, content: [{ type: "text", text: NOT_INSTALLED }] });
    default:
      return { jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "Method not found" } };
  }
}

function answerNotInstalled(input = process.stdin, output = process.stdout) {
  let buffer = "";
  input.setEncoding("utf8");
  input.on("data", (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      let message;
      try {
        message = JSON.parse(line);
      } catch (_) {
        continue;
      }
      const reply = notInstalledReply(message);
      if (reply !== null) output.write(JSON.stringify(reply) + "\n");
    }
  });
  input.on("end", () => process.exit(0));
}

function main() {
  const executable = findExecutable();
  if (executable === null) {
    answerNotInstalled();
    return;
  }
  const child = childProcess.spawn(executable, ["--mcp"], { stdio: "inherit", windowsHide: true });
  child.on("error", () => process.exit(1));
  child.on("exit", (code) => process.exit(code === null ? 1 : code));
}

module.exports = { BUNDLE_ID, NOT_INSTALLED, findExecutable, notInstalledReply, answerNotInstalled };

if (require.main === module) main();

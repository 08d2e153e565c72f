// Drives "tessaly --mcp" with the MCP SDK's own stdio client, as another AI application would:
// node drive.cjs PLAN.json > RESULT.json, with MCP_SDK_DIR naming the installed SDK and
// TESSALY_EXE the program. The plan lists protocol versions to initialize with and tool calls;
// the result holds what the server answered, for the C++ test to check.
"use strict";

const fs = require("fs");
const path = require("path");
const { createRequire } = require("module");

const sdk = createRequire(path.join(process.env.MCP_SDK_DIR, "package.json"));
const { Client } = sdk("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = sdk("@modelcontextprotocol/sdk/client/stdio.js");
const { InitializeResultSchema } = sdk("@modelcontextprotocol/sdk/types.js");

async function main() {
  const plan = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  const transport = new StdioClientTransport({
    command: process.env.TESSALY_EXE,
    args: ["--mcp"],
    env: process.env,
    stderr: "inherit",
  });
  const client = new Client({ name: "tessaly-test", version: "1.0.0" });
  await client.connect(transport);

  const result = { server: client.getServerVersion(), versions: [], tools: [], calls: [] };
  for (const version of plan.versions) {
    const answer = await client.request(
      {
        method: "initialize",
        params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "t", version: "1" } },
      },
      InitializeResultSchema,
    );
    result.versions.push(answer.protocolVersion);
  }
  result.tools = (await client.listTools()).tools;
  for (const call of plan.calls) {
    const answer = await client.callTool({ name: call.name, arguments: call.arguments });
    result.calls.push({ isError: answer.isError === true, text: answer.content[0].text });
  }
  await client.close();
  process.stdout.write(JSON.stringify(result));
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + "\n");
  process.exit(1);
});

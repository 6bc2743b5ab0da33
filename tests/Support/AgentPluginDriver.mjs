// Loads an agent plugin file the way opencode and Kilo Code do, with a fake
// plugin context, and hands it the agent events given on standard input, one
// JSON line each ({"event": {...}}). The fake client's internal post writes
// each call to standard output as a {"post": {...}} line and returns the
// result set by the last {"postResult": ...} line ("throw" makes it throw).
// With the argument "no-post" the client has no internal post function. The
// client's log writes each line to standard error as a {"log": {...}} line.
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";

const [pluginPath, mode] = process.argv.slice(2);
const out = (value) => process.stdout.write(JSON.stringify(value) + "\n");

let postResult = { data: true, response: { ok: true } };
const post = async (options) => {
  out({ post: options });
  if (postResult === "throw") throw new Error("the agent's server is gone");
  return postResult;
};
const app = {
  log: async (options) => {
    process.stderr.write(JSON.stringify({ log: options?.body }) + "\n");
    return true;
  },
};
const client = mode === "no-post" ? { session: {}, app } : { session: {}, app, _client: { post } };

const { Pomarel } = await import(pathToFileURL(pluginPath).href);
const plugin = await Pomarel({ client, project: {}, directory: process.cwd(), worktree: process.cwd() });

for await (const line of createInterface({ input: process.stdin })) {
  const command = JSON.parse(line);
  if ("postResult" in command) postResult = command.postResult;
  if ("event" in command) await plugin.event({ event: command.event });
}

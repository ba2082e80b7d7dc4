-- wrk script: the refresh exchange. Each wrk thread (one connection each) owns one sign-in and
-- always presents the refresh token of its previous reply, as a client does.
-- TARSEL_REFRESH holds "token device" pairs separated by spaces, one pair per thread.
local pairs_text = os.getenv("TARSEL_REFRESH")
local list = {}
for tok, dev in string.gmatch(pairs_text, "(%S+) (%S+)") do list[#list + 1] = { tok, dev } end
local next_index = 1
local threads = {}

function setup(thread)
  local p = list[next_index]
  next_index = next_index + 1
  thread:set("token", p[1])
  thread:set("device", p[2])
  table.insert(threads, thread)
end

function request()
  local body = '{"refresh_token":"' .. token .. '","device_id":"' .. device .. '"}'
  return wrk.format("POST", "/api/v1/auth/refresh", { ["Content-Type"] = "application/json" }, body)
end

function response(status, headers, body)
  local t = string.match(body, '"refresh_token":"([^"]+)"')
  if t then token = t end
end

function done(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.timeout + summary.errors.status
  io.write(string.format("RESULT %.1f %.3f %.3f %d %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, errors, summary.requests))
end

-- wrk script: a fixed GET (TARSEL_PATH) with bearer tokens taken in turn from TARSEL_TOKENS
-- (space-separated, one per account); prints one result line.
local path = os.getenv("TARSEL_PATH")
local tokens = {}
for t in string.gmatch(os.getenv("TARSEL_TOKENS"), "%S+") do tokens[#tokens + 1] = t end
local turn = 0
local bad = 0

function request()
  turn = turn % #tokens + 1
  return wrk.format("GET", path, { ["Authorization"] = "Bearer " .. tokens[turn] })
end

function response(status, headers, body)
  if status ~= 200 then bad = bad + 1 end
end

function done(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.timeout + summary.errors.status
  io.write(string.format("RESULT %.1f %.3f %.3f %d %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, errors, summary.requests))
end

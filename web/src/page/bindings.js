// The panels' controls bound to what they do.

// A file chosen alone is read as one file; several, or a folder, as a many-file load.
for (const id of ['#file', '#folder']) {
  $(id).addEventListener('change', (e) => {
    const input = e.currentTarget;
    const files = input.files ? Array.from(input.files) : [];
    if (!files.length) return;
    const basis = $('#csvAdjust').value;
    if (!basis && !files.every((f) => isDayName(f.name))) {
      input.value = '';
      refuseNoBasis();
      return;
    }
    loadChosen(files.map((file) => ({ file, path: file.webkitRelativePath || file.name })), basis);
  });
}
$('#btnFolder').addEventListener('click', () => $('#folder').click());
$('#btnCancelLoad').addEventListener('click', cancelFiles);

const dropZone = $('#drop');
for (const type of ['dragenter', 'dragover']) {
  dropZone.addEventListener(type, (e) => {
    e.preventDefault();
    dropZone.classList.add('over');
  });
}
for (const type of ['dragleave', 'drop']) {
  dropZone.addEventListener(type, (e) => {
    e.preventDefault();
    dropZone.classList.remove('over');
  });
}
dropZone.addEventListener('drop', (e) => {
  const walk = dropEntries(e.dataTransfer);
  const basis = $('#csvAdjust').value;
  walk().then((got) => {
    if (got.files.length || got.failed.length || got.hidden) loadChosen(got.files, basis, got.failed, got.hidden);
  });
});

$('#csvAdjust').addEventListener('change', (e) => {
  const v = e.currentTarget.value;
  if (state.source !== 'file' || !v) return;
  state.dataAdjust = v;
  setAdjBadge();
  runSearch();
});

$('#btnSample').addEventListener('click', () => loadText(SAMPLE, SAMPLE_NAME, 'sample'));
for (const b of $$('#statsScope [data-scope]')) b.addEventListener('click', () => setScope(b.dataset.scope));
$('#btnSampleCsv').addEventListener('click', downloadSample);
$('#symbol').addEventListener('change', (e) => setSymbol(e.currentTarget.value));

// Built as the box opens: a click on the summary runs before the box's state changes.
$('#mapBox summary').addEventListener('click', () => {
  if (!$('#mapBox').open && mapGridStale) buildMapGrid();
});
$('#mapBox').addEventListener('toggle', () => {
  if ($('#mapBox').open && mapGridStale) buildMapGrid();
});
$('#mapGrid').addEventListener('change', (e) => {
  const sel = e.target.closest('select[data-key]');
  if (!sel || !state.map) return;
  state.map[sel.dataset.key] = Number(sel.value);
  applyData();
});

for (const input of $$('.datefield input')) dateField(input);
$('#startDate').addEventListener('change', (e) => dateChanged(e.currentTarget, 'fromTs'));
$('#endDate').addEventListener('change', (e) => dateChanged(e.currentTarget, 'toTs'));
$('#checks').addEventListener('change', (e) => {
  const box = e.target.closest('input[type="checkbox"]');
  if (!box) return;
  if (box.checked) state.cats.add(box.value);
  else state.cats.delete(box.value);
  runSearch();
});
for (const b of $$('#periodSwitch [data-period]')) b.addEventListener('click', () => setPeriod(b.dataset.period));
$('#fwd').addEventListener('change', (e) => {
  state.N = Number(e.currentTarget.value);
  runSearch();
});
$('#advGrid').addEventListener('change', (e) => {
  const input = e.target.closest('input[data-key]');
  if (input) commitThreshold(input);
});
$('#btnAdvReset').addEventListener('click', resetThresholds);
$('#tradeGrid').addEventListener('change', commitTrade);
$('#btnCostPreset').addEventListener('click', presetCost);
$('#btnRun').addEventListener('click', runSearch);
$('#tableScroll').addEventListener('scroll', moreRows, { passive: true });
$('#tbody').addEventListener('click', (e) => {
  const tr = e.target.closest('tr[data-i]');
  if (tr) selectResult(Number(tr.dataset.i), true);
});

$('#btnFetch').addEventListener('click', fetchOnline);
$('#apiCode').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') fetchOnline();
});

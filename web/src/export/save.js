// Saving an export: through the desktop host, else as a browser download.

// Desktop edition: the host writes the file into the Downloads folder; any failure there falls
// back to the browser download, so an export is never lost.
async function saveBlob(name, blob) {
  if (isDesktop()) {
    try {
      const data = toBase64(new Uint8Array(await blob.arrayBuffer()));
      const path = await hostCall('save_export', { name, dataBase64: data });
      if (typeof path !== 'string') throw new Error('no path');
      toast('已保存：' + path);
      return;
    } catch (err) {
      toast('保存失败，改用浏览器下载');
    }
  }
  download(name, blob);
}

function download(name, blob) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  setTimeout(() => {
    URL.revokeObjectURL(url);
    a.remove();
  }, 600);
  toast('已生成：' + name);
}

function toBase64(bytes) {
  const CHUNK = 32768;
  let bin = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(bin);
}

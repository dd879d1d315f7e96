// The page's QR function, bundled with the qrcode package into
// ui/vendor/qrcode.js. The page loads that file as a plain script, so the
// bundle leaves exactly one global behind: kvQr.
'use strict';

const QRCode = require('qrcode/lib/core/qrcode');

// Encodes the text form of `text` as UTF-8 in a single byte-mode segment at
// error-correction level M. One segment in one mode keeps the symbol the same
// whatever characters the receiving address happens to contain; the package
// picks the smallest version and the mask with the lowest penalty.
// Throws when no version holds the text.
function kvQr(text) {
  const symbol = QRCode.create([{ data: String(text), mode: 'byte' }], {
    errorCorrectionLevel: 'M',
  });
  const modules = symbol.modules;
  const size = modules.size;
  return {
    size,
    // Outside the symbol is the light quiet zone; the matrix itself would
    // wrap a column past the edge into the next row.
    dark: (row, col) =>
      Number.isInteger(row) && Number.isInteger(col) &&
      row >= 0 && col >= 0 && row < size && col < size &&
      modules.get(row, col) === 1,
  };
}

globalThis.kvQr = kvQr;

// The notice window: draws the latest notice the native side sends. Showing, placing and hiding the
// window are the native side's business; the page has no timer.

const { listen } = window.quendra;

const TITULO = 'Quendra Dazo';
const icono = document.getElementById('avisoIcono');
const doc = document.getElementById('avisoDoc');
const titulo = document.getElementById('avisoTitulo');
const texto = document.getElementById('avisoTexto');

// First row whose list holds the whole lower-cased extension wins.
const COLORES = [
  [['pdf'], '#e2574c'],
  [['doc', 'docx', 'dot', 'dotx', 'odt', 'rtf'], '#2b6cb0'],
  [['xls', 'xlsx', 'xlsm', 'csv', 'ods'], '#1f7a4a'],
  [['ppt', 'pptx', 'odp'], '#d35400'],
  [['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'tif', 'tiff'], '#6a5acd'],
  [['zip', 'rar', '7z', 'gz', 'tar'], '#6b7280'],
  [['mp3', 'wav', 'ogg', 'm4a', 'flac', 'aac', 'mp4', 'mov', 'avi', 'mkv', 'webm'], '#0e8a9a'],
  [['txt', 'log', 'xml', 'json', 'md'], '#4b5563'],
];
const COLOR_OTRO = '#8392ab';

const SVG = 'http://www.w3.org/2000/svg';

function colorDe(e) {
  for (const [lista, color] of COLORES) {
    if (lista.includes(e)) return color;
  }
  return COLOR_OTRO;
}

function elemento(nombre, atributos) {
  const el = document.createElementNS(SVG, nombre);
  for (const [k, v] of Object.entries(atributos)) el.setAttribute(k, v);
  return el;
}

function pintaDocumento(ext) {
  const e = ext.toLowerCase();
  const etiqueta = e.toUpperCase().slice(0, 4).replace(/[<&]/g, '');
  const svg = elemento('svg', { viewBox: '0 0 30 30', width: '30', height: '30', 'aria-hidden': 'true' });
  svg.append(
    elemento('path', { d: 'M6 2h12l7 7v19a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1z', fill: colorDe(e) }),
    elemento('path', { d: 'M18 2l7 7h-6a1 1 0 0 1-1-1z', fill: '#ffffff', opacity: '.45' }),
  );
  const rotulo = elemento('text', {
    x: '15',
    y: '23',
    'text-anchor': 'middle',
    'font-family': 'Segoe UI, Arial, sans-serif',
    'font-weight': '700',
    'font-size': etiqueta.length > 3 ? '8' : '9',
    fill: '#ffffff',
  });
  rotulo.textContent = etiqueta;
  svg.append(rotulo);
  doc.replaceChildren(svg);
  doc.style.display = 'block';
  icono.style.display = 'none';
}

function pintaLogo() {
  doc.style.display = 'none';
  doc.replaceChildren();
  icono.style.display = 'block';
}

function comoTexto(v) {
  return typeof v === 'string' ? v : '';
}

listen('aviso-texto', (evento) => {
  const carga = evento && evento.payload && typeof evento.payload === 'object' ? evento.payload : {};
  const t = comoTexto(carga.titulo);
  const x = comoTexto(carga.texto);
  const ext = comoTexto(carga.ext);
  titulo.textContent = t === '' ? TITULO : t;
  texto.textContent = x;
  if (/^[A-Za-z0-9]{1,5}$/.test(ext)) pintaDocumento(ext);
  else pintaLogo();
});

// The open-documents list: read once with `listar_docs`, repainted from every "docs-actualizados".
// Whatever arrives last is what the page shows. Texts from the native side are set as text, never
// as markup.

const { listen, invoke } = window.quendra;

const vacio = document.getElementById('vacio');
const lista = document.getElementById('lista');

function claseEstado(estado) {
  if (estado.startsWith('Sincronizado')) return 'ok';
  if (estado === 'Abierto') return 'abierto';
  if (estado.startsWith('Abierto (sin bloqueo')) return 'aviso';
  if (estado.includes('reintentando')) return 'aviso';
  return 'error';
}

function bloque(clase, texto) {
  const div = document.createElement('div');
  div.className = clase;
  div.textContent = texto;
  return div;
}

function pintar(docs) {
  if (!Array.isArray(docs)) return;
  vacio.hidden = docs.length > 0;
  lista.replaceChildren();
  for (const doc of docs) {
    const estado = String(doc.estado);
    const li = document.createElement('li');
    li.append(
      bloque('nombre', String(doc.nombre)),
      bloque('estado ' + claseEstado(estado), estado),
      bloque('ruta', String(doc.ruta)),
    );
    lista.append(li);
  }
}

listen('docs-actualizados', (evento) => pintar(evento.payload)).catch(() => {});
// A refused call is not reported: the empty list stays until the next event.
invoke('listar_docs').then(pintar, () => {});

// A confirmation window: the question comes in the address's query, the answer goes back as the
// event the native side named there. Every click or Escape answers again; the native side keeps
// only the first answer and closes the window.

const { emit } = window.quendra;

const consulta = new URLSearchParams(window.location.search);
const evento = consulta.get('evento') ?? '';
const titulo = consulta.get('titulo');
const texto = consulta.get('texto');
const si = consulta.get('si');
const no = consulta.get('no');

const aceptar = document.getElementById('confAceptar');
const cancelar = document.getElementById('confCancelar');

document.getElementById('confTitulo').textContent = titulo ? titulo : 'Quendra Dazo';
document.getElementById('confTexto').textContent = texto ?? '';
aceptar.textContent = si ? si : 'Aceptar';
if (no) cancelar.textContent = no;
else cancelar.classList.add('oculto');

function responder(acepta) {
  emit(evento, { acepta });
}

aceptar.addEventListener('click', () => responder(true));
cancelar.addEventListener('click', () => responder(false));
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') responder(false);
});

aceptar.focus();

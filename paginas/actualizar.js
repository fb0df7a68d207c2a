// The update window: the offered and the running version come in the query; the answer goes back
// as "actualizar-respuesta"; the download's progress comes as "actualizar-progreso". The native
// side closes the window after a "no" and keeps only the first answer.

const { emit, listen } = window.quendra;

const consulta = new URLSearchParams(window.location.search);
document.getElementById('actNueva').textContent = consulta.get('nueva') ?? '';
document.getElementById('actActual').textContent = consulta.get('actual') ?? '';

const botones = document.getElementById('actBotones');
const nota = document.getElementById('actNota');
const progreso = document.getElementById('actProgreso');
const barra = progreso.querySelector('.actBarra');
const relleno = document.getElementById('actBarraRelleno');
const texto = document.getElementById('actProgresoTexto');

// Bytes as megabytes with one decimal (a tie rounds up) and a decimal comma, never a thousands mark.
function mb(bytes) {
  const decimas = Math.floor((bytes * 10) / 1048576 + 0.5);
  return `${Math.floor(decimas / 10)},${decimas % 10}`;
}

function responder(acepta) {
  emit('actualizar-respuesta', { acepta });
  if (!acepta) return;
  botones.classList.add('oculto');
  nota.classList.add('oculto');
  progreso.classList.remove('oculto');
  barra.classList.add('indeterminada');
}

document.getElementById('actAceptar').addEventListener('click', () => responder(true));
document.getElementById('actMasTarde').addEventListener('click', () => responder(false));
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !botones.classList.contains('oculto')) responder(false);
});

listen('actualizar-progreso', (evento) => {
  const p = evento.payload ?? {};
  if (p.instalando === true) {
    barra.classList.remove('indeterminada');
    relleno.style.width = '100%';
    texto.textContent = 'Instalando... la aplicación se reiniciará.';
    return;
  }
  if (typeof p.total === 'number' && typeof p.descargado === 'number' && p.total > 0) {
    barra.classList.remove('indeterminada');
    relleno.style.width = `${Math.min(100, (p.descargado * 100) / p.total)}%`;
    texto.textContent = `Descargando actualización... ${mb(p.descargado)} de ${mb(p.total)} MB`;
  }
}).catch(() => {});

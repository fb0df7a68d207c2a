// The configuration page: suggestion polling and its limits, the error line, the button's states.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { cambiarRespuesta, llamadas, prepararSuite } from './soporte/navegador.js';

const EJEMPLO = 'https://docs.quendra.example/core';
const BUSCANDO = 'Buscando el servidor...';
const SUGERENCIA = 'sugerencia_configuracion_cmd';
const GUARDAR = 'guardar_configuracion_cmd';

const sinServidor = { servidor: null, autoinicio: true };
const conServidor = (servidor, autoinicio = true) => ({ servidor, autoinicio });

function formulario(pagina) {
  return pagina.evaluate(() => {
    const campo = document.getElementById('servidor');
    const boton = document.querySelector('#formulario button');
    const error = document.getElementById('error');
    return {
      valor: campo.value,
      soloLectura: campo.readOnly,
      placeholder: campo.placeholder,
      botonActivo: !boton.disabled,
      enfocado: document.activeElement === campo,
      seleccion: [campo.selectionStart, campo.selectionEnd],
      casilla: document.getElementById('autoinicio').checked,
      error: error.classList.contains('oculto') ? null : error.textContent,
    };
  });
}

const sugerencias = async (pagina) => (await llamadas(pagina, SUGERENCIA)).length;

describe('página de configuración', () => {
  const suite = prepararSuite();

  async function abrir(opciones) {
    return suite.abrir('configuracion.html', opciones);
  }

  it('tal como se carga, antes de la primera respuesta', async () => {
    const pagina = await abrir({ respuestas: { [SUGERENCIA]: { pendiente: true } } });
    assert.equal(await pagina.title(), 'Quendra Dazo - Configuración');
    assert.equal(await pagina.getAttribute('html', 'lang'), 'es');
    const textos = await pagina.evaluate(() => ({
      clase: document.body.className,
      h1: document.querySelector('.tarjeta h1').textContent,
      sub: document.querySelector('.tarjeta .sub').textContent,
      etiqueta: document.querySelector('label[for="servidor"]').textContent,
      casilla: document.querySelector('label.casilla').textContent.trim(),
      ayuda: document.querySelector('.ayuda').textContent,
      boton: document.querySelector('#formulario button').textContent,
      placeholder: document.getElementById('servidor').placeholder,
    }));
    assert.deepEqual(
      { ...textos, placeholder: textos.placeholder.startsWith('https://') },
      {
        clase: 'ventanaConfiguracion',
        h1: 'Configura Quendra Dazo',
        sub: '¿A qué servidor de Quendra te vas a conectar?',
        etiqueta: 'URL del servidor',
        casilla: 'Iniciar Quendra Dazo al arrancar Windows',
        ayuda: 'Podrás cambiarlo con el botón derecho sobre el icono de la bandeja.',
        boton: 'Continuar',
        placeholder: true,
      },
    );
    const f = await formulario(pagina);
    assert.deepEqual(
      { valor: f.valor, soloLectura: f.soloLectura, botonActivo: f.botonActivo, casilla: f.casilla, error: f.error },
      { valor: '', soloLectura: false, botonActivo: true, casilla: true, error: null },
    );
    // The first call takes no arguments.
    assert.deepEqual(await llamadas(pagina), [{ nombre: SUGERENCIA, args: null }]);
  });

  it('con servidor configurado lo muestra seleccionado y no vuelve a preguntar', async () => {
    const actual = 'https://docs.empresa.example/core';
    const pagina = await abrir({ respuestas: { [SUGERENCIA]: conServidor(actual, false) } });
    assert.deepEqual(await formulario(pagina), {
      valor: actual,
      soloLectura: false,
      placeholder: (await formulario(pagina)).placeholder,
      botonActivo: true,
      enfocado: true,
      seleccion: [0, actual.length],
      casilla: false,
      error: null,
    });
    assert.notEqual((await formulario(pagina)).placeholder, BUSCANDO);
    await pagina.clock.runFor(20000);
    assert.equal(await sugerencias(pagina), 1);
  });

  it('sin sugerencia: bloqueado 12 intentos, luego el ejemplo y la vigilancia tardía con su límite', async () => {
    const pagina = await abrir({ respuestas: { [SUGERENCIA]: sinServidor } });
    const bloqueado = { valor: '', soloLectura: true, placeholder: BUSCANDO, botonActivo: false };
    const parte = (f) => ({ valor: f.valor, soloLectura: f.soloLectura, placeholder: f.placeholder, botonActivo: f.botonActivo });
    assert.deepEqual(parte(await formulario(pagina)), bloqueado);

    await pagina.clock.runFor(5500);  // 11 ticks
    assert.deepEqual(parte(await formulario(pagina)), bloqueado);
    assert.equal(await sugerencias(pagina), 12);

    await pagina.clock.runFor(500);  // the 12th
    assert.deepEqual(await formulario(pagina), {
      valor: EJEMPLO,
      soloLectura: false,
      placeholder: BUSCANDO,  // stays once set
      botonActivo: true,
      enfocado: true,
      seleccion: [0, EJEMPLO.length],
      casilla: true,
      error: null,
    });
    assert.equal(await sugerencias(pagina), 13);

    // One call every 1.5 s, 80 at most, then silence.
    await pagina.clock.runFor(1500 * 80);
    assert.equal(await sugerencias(pagina), 13 + 80);
    await pagina.clock.runFor(30000);
    assert.equal(await sugerencias(pagina), 13 + 80);
  });

  it('una sugerencia en el tercer tick libera el campo al momento, sin vigilancia tardía', async () => {
    const pagina = await abrir({ respuestas: { [SUGERENCIA]: sinServidor } });
    await pagina.clock.runFor(1000);
    assert.equal((await formulario(pagina)).soloLectura, true);
    await cambiarRespuesta(pagina, SUGERENCIA, conServidor('https://tarde.example/core', false));
    await pagina.clock.runFor(500);
    const f = await formulario(pagina);
    assert.deepEqual(
      [f.valor, f.soloLectura, f.botonActivo, f.enfocado, f.seleccion, f.casilla],
      ['https://tarde.example/core', false, true, true, [0, 'https://tarde.example/core'.length], true],
    );
    await pagina.clock.runFor(30000);
    assert.equal(await sugerencias(pagina), 4);
  });

  it('una sugerencia tardía sustituye al ejemplo sin seleccionar', async () => {
    const pagina = await abrir({ respuestas: { [SUGERENCIA]: sinServidor } });
    await pagina.clock.runFor(6000);
    assert.equal((await formulario(pagina)).valor, EJEMPLO);

    await pagina.clock.runFor(30000);
    await cambiarRespuesta(pagina, SUGERENCIA, conServidor('https://primera.example/core'));
    await pagina.clock.runFor(1500);
    let f = await formulario(pagina);
    assert.equal(f.valor, 'https://primera.example/core');
    assert.equal(f.enfocado, true);
    assert.notDeepEqual(f.seleccion, [0, f.valor.length]);

    // The watch goes on: a newer suggestion replaces the older one.
    await cambiarRespuesta(pagina, SUGERENCIA, conServidor('https://segunda.example/core'));
    await pagina.clock.runFor(1500);
    f = await formulario(pagina);
    assert.equal(f.valor, 'https://segunda.example/core');
  });

  it('si el usuario ha escrito, aunque lo borre, nada se sustituye y se deja de preguntar', async () => {
    const pagina = await abrir({ respuestas: { [SUGERENCIA]: sinServidor } });
    await pagina.clock.runFor(6000);
    await pagina.keyboard.press('x');
    await pagina.keyboard.press('Backspace');
    assert.equal((await formulario(pagina)).valor, '');
    const antes = await sugerencias(pagina);
    await cambiarRespuesta(pagina, SUGERENCIA, conServidor('https://tarde.example/core'));
    await pagina.clock.runFor(15000);
    assert.equal((await formulario(pagina)).valor, '');
    assert.equal(await sugerencias(pagina), antes);
  });

  // The first answer may come seconds after the window opened (a cold page interface): what the
  // person typed and chose meanwhile stays as it is, whatever the answer brings.
  for (const { nombre, respuesta } of [
    { nombre: 'con sugerencia', respuesta: conServidor('https://docs.sugerida.example/core', true) },
    { nombre: 'sin sugerencia', respuesta: sinServidor },
  ]) {
    it(`lo escrito antes de la primera respuesta se queda (${nombre})`, async () => {
      const pagina = await abrir({ respuestas: { [SUGERENCIA]: { pendiente: true } } });
      await pagina.click('#servidor');
      await pagina.keyboard.type('http://intranet.empresa:8080/');
      await pagina.uncheck('#autoinicio');
      await pagina.evaluate(([n, v]) => window.__quendra.resolver(n, v), [SUGERENCIA, respuesta]);
      await pagina.clock.runFor(30000);
      const f = await formulario(pagina);
      assert.deepEqual(
        [f.valor, f.soloLectura, f.botonActivo, f.casilla, f.placeholder === BUSCANDO],
        ['http://intranet.empresa:8080/', false, true, false, false],
      );
      assert.equal(await sugerencias(pagina), 1);
    });
  }

  it('respuestas lentas que se solapan: el ejemplo llega una vez y una sola vigilancia tardía', async () => {
    // Every answer takes 800 ms, longer than the first watch's period.
    const pagina = await abrir({ respuestas: { [SUGERENCIA]: sinServidor }, retraso: 800 });
    await pagina.clock.runFor(8000);
    const f = await formulario(pagina);
    assert.deepEqual([f.valor, f.seleccion], [EJEMPLO, [0, EJEMPLO.length]]);
    const antes = await sugerencias(pagina);
    await pagina.clock.runFor(15000);
    assert.equal(await sugerencias(pagina), antes + 10);
  });

  for (const caso of [
    { nombre: 'una primera llamada fallida deja la casilla marcada', primera: { falla: 'roto' }, casilla: true },
    { nombre: 'la casilla sigue a la primera respuesta', primera: { servidor: null, autoinicio: false }, casilla: false },
    { nombre: 'un autoinicio que no es booleano cierto desmarca', primera: { servidor: '', autoinicio: 'sí' }, casilla: false },
  ]) {
    it(`${caso.nombre}; las respuestas siguientes no la cambian`, async () => {
      const pagina = await abrir({ respuestas: { [SUGERENCIA]: caso.primera } });
      assert.equal((await formulario(pagina)).casilla, caso.casilla);
      assert.equal((await formulario(pagina)).soloLectura, true);
      await cambiarRespuesta(pagina, SUGERENCIA, conServidor('https://a.example/core', !caso.casilla));
      await pagina.clock.runFor(500);
      const f = await formulario(pagina);
      assert.deepEqual([f.valor, f.casilla], ['https://a.example/core', caso.casilla]);
    });
  }

  it('guardar: sin blancos, con la casilla; un error se muestra y se puede reintentar', async () => {
    const pagina = await abrir({
      respuestas: { [SUGERENCIA]: conServidor('https://a.example/core'), [GUARDAR]: { pendiente: true } },
    });
    await pagina.fill('#servidor', '  https://nuevo.example/core \t');
    await pagina.uncheck('#autoinicio');
    await pagina.click('#formulario button');
    assert.deepEqual(await llamadas(pagina, GUARDAR), [
      { nombre: GUARDAR, args: { servidor: 'https://nuevo.example/core', autoinicio: false } },
    ]);
    let f = await formulario(pagina);
    assert.deepEqual([f.botonActivo, f.error], [false, null]);

    const texto = 'La URL debe empezar por http:// o https://';
    await pagina.evaluate(([n, t]) => window.__quendra.rechazar(n, t), [GUARDAR, texto]);
    f = await formulario(pagina);
    assert.deepEqual([f.botonActivo, f.error, f.valor], [true, texto, '  https://nuevo.example/core \t']);
    assert.equal(await pagina.isVisible('#error'), true);

    // Enter submits again; the old message goes away at once.
    await pagina.focus('#servidor');
    await pagina.keyboard.press('Enter');
    f = await formulario(pagina);
    assert.deepEqual([f.botonActivo, f.error], [false, null]);
    assert.equal((await llamadas(pagina, GUARDAR)).length, 2);

    // Success: nothing more on this side; the button stays disabled until the window closes.
    await pagina.evaluate((n) => window.__quendra.resolver(n, null), GUARDAR);
    f = await formulario(pagina);
    assert.deepEqual([f.botonActivo, f.error], [false, null]);
  });

  it('el texto del error se muestra como texto, nunca como marcado', async () => {
    const texto = 'Escribe una URL válida (ej. https://docs.quendra.example/core) <b>x</b>';
    const pagina = await abrir({
      respuestas: { [SUGERENCIA]: conServidor('https://a.example/core'), [GUARDAR]: { falla: texto } },
    });
    await pagina.fill('#servidor', 'docs.example.com');
    await pagina.click('#formulario button');
    assert.equal((await formulario(pagina)).error, texto);
    assert.equal(await pagina.locator('#error b').count(), 0);
  });

  it('un campo vacío se envía tal cual: la página no comprueba nada', async () => {
    const pagina = await abrir({
      respuestas: { [SUGERENCIA]: conServidor('https://a.example/core'), [GUARDAR]: { falla: 'vacía' } },
    });
    await pagina.fill('#servidor', '   ');
    await pagina.click('#formulario button');
    assert.deepEqual((await llamadas(pagina, GUARDAR)).map((l) => l.args.servidor), ['']);
  });

  it('Enter con el campo bloqueado no envía nada', async () => {
    const pagina = await abrir({ respuestas: { [SUGERENCIA]: sinServidor, [GUARDAR]: null } });
    await pagina.focus('#servidor');
    await pagina.keyboard.press('Enter');
    await pagina.click('#formulario button', { force: true });
    await pagina.clock.runFor(1000);
    assert.deepEqual(await llamadas(pagina, GUARDAR), []);
  });

  for (const { esquema, campo, borde, error } of [
    { esquema: 'light', campo: 'rgb(255, 255, 255)', borde: 'rgb(221, 224, 218)', error: 'rgb(211, 47, 47)' },
    { esquema: 'dark', campo: 'rgb(24, 29, 34)', borde: 'rgb(38, 44, 51)', error: 'rgb(248, 113, 113)' },
  ]) {
    it(`aspecto (${esquema}): tarjeta centrada de 340 px como mucho y los colores del esquema`, async () => {
      const pagina = await suite.abrir(
        'configuracion.html',
        { respuestas: { [SUGERENCIA]: conServidor('https://a.example/core') }, esquema },
        (p) => p.setViewportSize({ width: 600, height: 500 }),
      );
      const medidas = await pagina.evaluate(() => {
        const estilo = (s) => getComputedStyle(document.querySelector(s));
        const r = document.querySelector('.tarjeta').getBoundingClientRect();
        return {
          centro: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)],
          ancho: r.width,
          campo: estilo('#servidor').backgroundColor,
          borde: estilo('#servidor').borderTopColor,
          error: estilo('#error').color,
          oculto: estilo('#error').display,
          boton: estilo('#formulario button').backgroundColor,
        };
      });
      assert.deepEqual(medidas, {
        centro: [300, 250],
        ancho: 340,
        campo,
        borde,
        error,
        oculto: 'none',
        boton: 'rgb(37, 99, 235)',
      });
    });
  }
});

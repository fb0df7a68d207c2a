// The confirmation page: texts and buttons from the query, the answers it sends.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { llamadas, prepararSuite } from './soporte/navegador.js';

const EVENTO = 'confirmar-respuesta-7';

function consulta(pares) {
  return new URLSearchParams(pares).toString();
}

function vista(pagina) {
  return pagina.evaluate(() => {
    const cancelar = document.getElementById('confCancelar');
    return {
      titulo: document.getElementById('confTitulo').textContent,
      texto: document.getElementById('confTexto').textContent,
      si: document.getElementById('confAceptar').textContent,
      no: cancelar.textContent,
      noVisible: getComputedStyle(cancelar).display !== 'none',
      foco: document.activeElement && document.activeElement.id,
    };
  });
}

const emitidos = (pagina) => pagina.evaluate(() => window.__quendra.emitidos);

describe('página de confirmación', () => {
  const suite = prepararSuite();

  async function abrir(pares, esquema = 'light') {
    const pagina = await suite.abrir('confirmar.html?' + consulta(pares), { esquema },
      (p) => p.setViewportSize({ width: 440, height: 250 }));
    await pagina.waitForFunction(() => document.readyState === 'complete');
    return pagina;
  }

  const cierre = {
    evento: EVENTO,
    titulo: '¿Cerrar Quendra Dazo?',
    texto: 'Se dejarán de sincronizar los documentos abiertos hasta que se vuelva a abrir.',
    si: 'Cerrar',
    no: 'Cancelar',
  };

  it('shows the question with two buttons and the focus on accept', async () => {
    const p = await abrir(cierre);
    assert.deepEqual(await vista(p), {
      titulo: cierre.titulo, texto: cierre.texto, si: 'Cerrar', no: 'Cancelar', noVisible: true, foco: 'confAceptar',
    });
    assert.deepEqual(await llamadas(p), []);
  });

  it('answers by click, Enter and Escape; every action answers again', async () => {
    const casos = [
      ['accept click', (p) => p.click('#confAceptar'), [true]],
      ['cancel click', (p) => p.click('#confCancelar'), [false]],
      ['Escape', (p) => p.keyboard.press('Escape'), [false]],
      ['Enter on the focused accept', (p) => p.keyboard.press('Enter'), [true]],
      ['double click', (p) => p.dblclick('#confAceptar'), [true, true]],
      ['click then Escape', async (p) => { await p.click('#confAceptar'); await p.keyboard.press('Escape'); }, [true, false]],
    ];
    for (const [nombre, accion, esperado] of casos) {
      const p = await abrir(cierre);
      await accion(p);
      assert.deepEqual(await emitidos(p), esperado.map((acepta) => ({ evento: EVENTO, carga: { acepta } })), nombre);
      // The page never closes or disables anything itself.
      assert.equal(await p.evaluate(() => document.getElementById('confAceptar').disabled), false, nombre);
      await suite.abierta.contexto.close();
      suite.abierta = null;
    }
  });

  it('hides the cancel button without "no", and Escape still answers false', async () => {
    for (const pares of [{ evento: EVENTO, titulo: 'Documento en edición', texto: 'Lo edita Ana', si: 'Entendido' },
      { evento: EVENTO, titulo: 'x', si: 'Entendido', no: '' }]) {
      const p = await abrir(pares);
      const v = await vista(p);
      assert.equal(v.noVisible, false);
      assert.equal(v.si, 'Entendido');
      await p.keyboard.press('Escape');
      assert.deepEqual(await emitidos(p), [{ evento: EVENTO, carga: { acepta: false } }]);
      await suite.abierta.contexto.close();
      suite.abierta = null;
    }
  });

  it('falls back to the product title and "Aceptar"', async () => {
    const p = await abrir({ evento: EVENTO, titulo: '', si: '' });
    const v = await vista(p);
    assert.deepEqual([v.titulo, v.texto, v.si], ['Quendra Dazo', '', 'Aceptar']);
  });

  it('keeps special characters, markup and line breaks as plain text', async () => {
    const texto = 'Uno & dos = tres + cuatro?\n\n<b>ñandú</b> 100%';
    const p = await abrir({ evento: EVENTO, titulo: 'a&b=c+d?é', texto, si: 'Sí', no: 'No' });
    const v = await vista(p);
    assert.equal(v.titulo, 'a&b=c+d?é');
    assert.equal(v.texto, texto);
    assert.equal(await p.evaluate(() => document.querySelectorAll('main b').length), 0);
    // Two line feeds show as a line, an empty line and a line.
    const lineas = await p.evaluate(() => {
      const el = document.getElementById('confTexto');
      const alto = parseFloat(getComputedStyle(el).lineHeight);
      return Math.round(el.getBoundingClientRect().height / alto);
    });
    assert.equal(lineas, 3);
  });

  it('reads a query written with plus signs for blanks', async () => {
    const p = await abrir({ evento: EVENTO });
    await p.goto(suite.servidor.url(`confirmar.html?evento=${EVENTO}&titulo=%C2%BFCerrar+Quendra+Dazo%3F&si=Cerrar&no=Cancelar`));
    await p.waitForFunction(() => document.readyState === 'complete');
    assert.equal((await vista(p)).titulo, '¿Cerrar Quendra Dazo?');
  });

  it('follows the dark colour scheme', async () => {
    const p = await abrir(cierre, 'dark');
    const fondo = await p.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(fondo, 'rgb(24, 29, 34)');
  });
});

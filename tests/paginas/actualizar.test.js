// The update page: the versions from the query, the answer it sends, the download's progress.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { emitirEvento, llamadas, prepararSuite } from './soporte/navegador.js';

const RESPUESTA = 'actualizar-respuesta';
const PROGRESO = 'actualizar-progreso';

function vista(pagina) {
  return pagina.evaluate(() => {
    const visible = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    return {
      nueva: document.getElementById('actNueva').textContent,
      actual: document.getElementById('actActual').textContent,
      botones: visible('actBotones'),
      nota: visible('actNota'),
      progreso: visible('actProgreso'),
      indeterminada: document.querySelector('.actBarra').classList.contains('indeterminada'),
      ancho: document.getElementById('actBarraRelleno').style.width,
      texto: document.getElementById('actProgresoTexto').textContent,
    };
  });
}

const emitidos = (pagina) => pagina.evaluate(() => window.__quendra.emitidos);

describe('página de actualización', () => {
  const suite = prepararSuite();

  async function abrir(consulta = 'nueva=0.2.53&actual=0.2.52') {
    const pagina = await suite.abrir('actualizar.html?' + consulta, {},
      (p) => p.setViewportSize({ width: 460, height: 340 }));
    await pagina.waitForFunction(() => document.readyState === 'complete');
    return pagina;
  }

  it('shows both versions, the news and the two buttons, and calls nothing', async () => {
    const p = await abrir();
    const v = await vista(p);
    assert.deepEqual([v.nueva, v.actual, v.botones, v.nota, v.progreso], ['0.2.53', '0.2.52', true, true, false]);
    assert.equal(await p.title(), 'Quendra Dazo - Actualización');
    assert.deepEqual(await p.evaluate(() => [...document.querySelectorAll('.actNovedades li')].map((l) => l.textContent)),
      ['Correcciones de errores', 'Mejoras de rendimiento y estabilidad']);
    assert.deepEqual(await llamadas(p), []);
    // No button has the focus: Enter does nothing.
    await p.keyboard.press('Enter');
    assert.deepEqual(await emitidos(p), []);
  });

  // Each news item carries a check mark: a small box drawn by its right and bottom borders, turned
  // 40 degrees, in the item's 20 px of space on the left.
  it('draws a check mark before each news item, green in both schemes', async () => {
    const giro = (40 * Math.PI) / 180;
    const matriz = [Math.cos(giro), Math.sin(giro), -Math.sin(giro), Math.cos(giro)];
    for (const [esquema, color] of [['light', 'rgb(33, 115, 70)'], ['dark', 'rgb(74, 222, 128)']]) {
      const p = await suite.abrir('actualizar.html?nueva=0.2.53&actual=0.2.52', { esquema },
        (pg) => pg.setViewportSize({ width: 460, height: 340 }));
      const items = await p.evaluate(() => [...document.querySelectorAll('.actNovedades li')].map((li) => {
        const s = getComputedStyle(li);
        const m = getComputedStyle(li, '::before');
        return {
          item: [s.fontSize, s.paddingLeft, s.position],
          marca: [m.content, m.position, m.left, m.top, m.width, m.height],
          bordes: [m.borderTopWidth, m.borderRightWidth, m.borderBottomWidth, m.borderLeftWidth,
            m.borderRightStyle, m.borderBottomStyle, m.borderRightColor, m.borderBottomColor],
          giro: m.transform,
        };
      }));
      assert.equal(items.length, 2, esquema);
      for (const i of items) {
        // The item is the mark's containing block, so "3 px from the left" is from the item's edge.
        assert.deepEqual(i.item, ['13px', '20px', 'relative'], esquema);
        assert.deepEqual(i.marca, ['""', 'absolute', '3px', '4px', '5px', '9px'], esquema);
        assert.deepEqual(i.bordes, ['0px', '2px', '2px', '0px', 'solid', 'solid', color, color], esquema);
        const numeros = i.giro.match(/^matrix\((.*)\)$/)?.[1].split(',').map(Number);
        assert.ok(numeros, `${esquema}: ${i.giro}`);
        numeros.slice(0, 4).forEach((n, k) => assert.ok(Math.abs(n - matriz[k]) < 1e-4, `${esquema}: ${i.giro}`));
        assert.deepEqual(numeros.slice(4), [0, 0], esquema);
      }
      await suite.abierta.contexto.close();
      suite.abierta = null;
    }
  });

  it('reads versions written as form data, and missing ones as empty', async () => {
    const casos = [
      ['nueva=0.2.53%2B1&actual=0.2.52', '0.2.53+1', '0.2.52'],
      ['nueva=0.2.53+1&actual=0.2.52', '0.2.53 1', '0.2.52'],
      ['', '', ''],
    ];
    for (const [consulta, nueva, actual] of casos) {
      const p = await abrir(consulta);
      const v = await vista(p);
      assert.deepEqual([v.nueva, v.actual], [nueva, actual], consulta);
      await suite.abierta.contexto.close();
      suite.abierta = null;
    }
  });

  it('answers by click and Escape; Escape after accepting sends nothing', async () => {
    const casos = [
      ['Más tarde', async (p) => p.click('#actMasTarde'), [false]],
      ['Escape', async (p) => p.keyboard.press('Escape'), [false]],
      ['Actualizar ahora, then Escape', async (p) => { await p.click('#actAceptar'); await p.keyboard.press('Escape'); }, [true]],
      ['Más tarde, then Actualizar ahora', async (p) => { await p.click('#actMasTarde'); await p.click('#actAceptar'); }, [false, true]],
    ];
    for (const [nombre, accion, esperado] of casos) {
      const p = await abrir();
      await accion(p);
      assert.deepEqual(await emitidos(p), esperado.map((acepta) => ({ evento: RESPUESTA, carga: { acepta } })), nombre);
      await suite.abierta.contexto.close();
      suite.abierta = null;
    }
  });

  it('switches to a moving bar after accepting, and a false answer changes nothing', async () => {
    const p = await abrir();
    await p.click('#actMasTarde');
    let v = await vista(p);
    assert.deepEqual([v.botones, v.nota, v.progreso], [true, true, false]);
    await p.click('#actAceptar');
    v = await vista(p);
    assert.deepEqual([v.botones, v.nota, v.progreso, v.indeterminada, v.texto],
      [false, false, true, true, 'Descargando actualización...']);
  });

  it('shows the received and announced megabytes with a decimal comma', async () => {
    const casos = [
      [1572864, 10485760, '15%', '1,5 de 10,0 MB'],
      [0, 10485760, '0%', '0,0 de 10,0 MB'],
      [10485760, 10485760, '100%', '10,0 de 10,0 MB'],
      [1310720, 10485760, '12.5%', '1,3 de 10,0 MB'],
      [2147483648, 4294967296, '50%', '2048,0 de 4096,0 MB'],
      [12582912, 10485760, '100%', '12,0 de 10,0 MB'],
    ];
    const p = await abrir();
    await p.click('#actAceptar');
    for (const [descargado, total, ancho, texto] of casos) {
      await emitirEvento(p, PROGRESO, { descargado, total });
      const v = await vista(p);
      assert.deepEqual([v.indeterminada, v.ancho, v.texto], [false, ancho, `Descargando actualización... ${texto}`],
        `${descargado} de ${total}`);
    }
  });

  it('without an announced size the bar keeps moving until installing', async () => {
    const p = await abrir();
    await p.click('#actAceptar');
    await emitirEvento(p, PROGRESO, { descargado: 5000, total: 0 });
    await emitirEvento(p, PROGRESO, {});
    let v = await vista(p);
    assert.deepEqual([v.indeterminada, v.ancho, v.texto], [true, '', 'Descargando actualización...']);
    await emitirEvento(p, PROGRESO, { instalando: true });
    v = await vista(p);
    assert.deepEqual([v.indeterminada, v.ancho, v.texto], [false, '100%', 'Instalando... la aplicación se reiniciará.']);
  });
});
